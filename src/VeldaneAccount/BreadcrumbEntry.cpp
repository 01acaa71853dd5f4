/*
 * Writes all four strings, empty ones included, as one breadcrumb object.
 */
#include "VeldaneAccount/BreadcrumbEntry.h"

QJsonObject BreadcrumbEntry::toJson() const
{
    return {
        {QStringLiteral("ts"), ts},
        {QStringLiteral("level"), level},
        {QStringLiteral("category"), category},
        {QStringLiteral("msg"), msg},
    };
}
