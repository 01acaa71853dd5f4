#include "Services/CrashCapture.h"

void CrashCapture::install() {}
