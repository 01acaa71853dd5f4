/*
 * Reads the answer object through VeldaneJSON and keeps its required Boolean "ok" field.
 */
#include "VeldaneAccount/Internal/EmptyResponse.h"

#include "VeldaneAccount/VeldaneJSON.h"

EmptyResponse EmptyResponse::fromJSON(const QJsonValue& value, const QString& key)
{
    EmptyResponse response;
    response.m_ok = VeldaneJSON::requiredBool(VeldaneJSON::object(value, key), QStringLiteral("ok"));
    return response;
}
