/*
 * what() caches description() in m_what; a conversion that throws yields a fixed text.
 */
#include "Utilities/AppError.h"

const char* AppError::what() const noexcept
{
    try {
        m_what = description().toStdString();
    } catch (...) {
        return "error";
    }
    return m_what.c_str();
}
