#include "App/QuillshotEntry.h"
#include "Platform/OpenMpThreadLimit.h"

int main(int argc, char** argv)
{
    OpenMpThreadLimit::ensure(argv);
    return QuillshotEntry::main(argc, argv);
}
