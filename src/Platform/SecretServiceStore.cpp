#include "Platform/SecretServiceStore.h"

#include "Platform/PlatformLog.h"

#include <QFileInfo>

#include <libsecret/secret.h>

namespace {

const SecretSchema* schema() {
    static const SecretSchema definition = {
        "app.quillshot.Item",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &definition;
}

struct Attributes {
    QByteArray service;
    QByteArray account;
    GHashTable* table;

    Attributes(const QString& serviceName, const QString& accountName)
        : service(serviceName.toUtf8())
        , account(accountName.toUtf8())
        , table(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Any error from the bus or the keyring means the keyring cannot serve us right now; callers
// fall back instead of failing.
SecretStore::Status statusOf(GError* error, const char* operation) {
    if (!error) {
        return SecretStore::Status::ok;
    }
    PlatformLog::warn(QStringLiteral("[SecretServiceStore] %1 failed: %2")
                          .arg(QLatin1String(operation), QString::fromUtf8(error->message)));
    g_error_free(error);
    return SecretStore::Status::unavailable;
}

} // namespace

bool SecretServiceStore::hasSessionBus() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return true;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

SecretStore::ReadResult SecretServiceStore::read(const QString& service, const QString& account, Kind) {
    if (!hasSessionBus()) {
        return {Status::unavailable, {}};
    }
    Attributes attributes(service, account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookupv_binary_sync(schema(), attributes.table, nullptr, &error);
    if (error) {
        return {statusOf(error, "lookup"), {}};
    }
    if (!value) {
        return {Status::notFound, {}};
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return {Status::ok, result};
}

SecretStore::Status SecretServiceStore::write(const QString& service, const QString& account,
                                              const QByteArray& value, Kind) {
    if (!hasSessionBus()) {
        return Status::unavailable;
    }
    Attributes attributes(service, account);
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
    const QByteArray label = (QStringLiteral("Quillshot: ") + account).toUtf8();
    GError* error = nullptr;
    // Storing with the same attributes replaces the existing item.
    secret_password_storev_binary_sync(schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                       label.constData(), secret, nullptr, &error);
    secret_value_unref(secret);
    return statusOf(error, "store");
}

SecretStore::Status SecretServiceStore::remove(const QString& service, const QString& account, Kind) {
    if (!hasSessionBus()) {
        return Status::unavailable;
    }
    Attributes attributes(service, account);
    GError* error = nullptr;
    // FALSE without an error just means there was nothing to remove.
    secret_password_clearv_sync(schema(), attributes.table, nullptr, &error);
    return statusOf(error, "clear");
}
