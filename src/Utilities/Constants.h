#pragma once

#include <QString>

// The version strings the app reports (error reports, account headers, About).
namespace Constants {
QString version();
QString build();
} // namespace Constants
