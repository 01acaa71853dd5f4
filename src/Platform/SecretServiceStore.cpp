#include "Platform/SecretServiceStore.h"

#include "Platform/KeyringPrompt.h"
#include "Platform/KeyringThreadCheck.h"
#include "Platform/PlatformLog.h"
#include "Platform/SessionBus.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

const SecretSchema* schema()
{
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
        , table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        g_hash_table_insert(table, const_cast<char*>("service"), service.data());
        g_hash_table_insert(table, const_cast<char*>("account"), account.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using Ref = std::unique_ptr<T, Unref>;

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// The daemon is there but did not answer: the bus's timeout ran out, it left the bus mid-call, or
// the store was closed while it waited.
bool isNoAnswer(const GError* error)
{
    if (error->domain == G_IO_ERROR) {
        return error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CANCELLED;
    }
    return error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
            error->code == G_DBUS_ERROR_TIMED_OUT);
}

// A locked item or collection is the keyring asking for the user; a daemon that did not answer
// may answer later; any other error from the bus or the keyring means it cannot serve us, and
// callers fall back instead of failing. The log names which of the three it was.
SecretStore::Status statusOf(GError* error, const char* operation)
{
    if (!error) {
        return SecretStore::Status::ok;
    }
    SecretStore::Status status = SecretStore::Status::unavailable;
    QString what = QStringLiteral("failed");
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        status = SecretStore::Status::locked;
        what = QStringLiteral("found the keyring locked");
    } else if (isNoAnswer(error)) {
        status = SecretStore::Status::noAnswer;
        what = QStringLiteral("got no answer from the keyring");
    }
    // A call the quit cancelled is no news.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        PlatformLog::warn(QStringLiteral("[SecretServiceStore] %1 %2: %3")
                              .arg(QLatin1String(operation), what, QString::fromUtf8(error->message)));
    }
    g_error_free(error);
    return status;
}

// Unlocking never prompts for an object that is already unlocked; for a locked one it shows the
// desktop's prompt and returns once the user has answered: ok when opened, noAnswer when the
// daemon did not answer, unavailable when the user (or the keyring) refused.
SecretStore::Status unlock(SecretService* bus, gpointer object, GCancellable* cancellable)
{
    GList objects{object, nullptr, nullptr};
    GError* error = nullptr;
    const gint unlocked = secret_service_unlock_sync(bus, &objects, cancellable, nullptr, &error);
    const SecretStore::Status status = statusOf(error, "unlock");
    if (unlocked > 0) {
        return SecretStore::Status::ok;
    }
    return status == SecretStore::Status::noAnswer ? status : SecretStore::Status::unavailable;
}

} // namespace

SecretServiceStore::SecretServiceStore()
    : m_cancellable(g_cancellable_new())
{
}

SecretServiceStore::~SecretServiceStore()
{
    g_object_unref(m_cancellable);
}

void SecretServiceStore::close()
{
    m_closed = true;
    g_cancellable_cancel(m_cancellable);
}

bool SecretServiceStore::hasSessionBus()
{
    return SessionBus::isAvailable();
}

bool SecretServiceStore::takePrompt()
{
    // A prompt waits for the user: never on the main thread.
    return !KeyringThreadCheck::isMainThread() && KeyringPrompt::takeCurrent();
}

SecretStore::Status SecretServiceStore::refused()
{
    m_refused = true;
    PlatformLog::warn(
        QStringLiteral("[SecretServiceStore] The keyring was not opened; secrets stay in memory"));
    return Status::unavailable;
}

SecretStore::ReadResult SecretServiceStore::read(const QString& service, const QString& account, Kind)
{
    KeyringThreadCheck::noteCall("read");
    if (m_closed) {
        return {Status::noAnswer, {}};
    }
    if (!hasSessionBus() || m_refused) {
        return {Status::unavailable, {}};
    }
    GError* error = nullptr;
    Ref<SecretService> bus(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, m_cancellable, &error));
    if (!bus) {
        return {statusOf(error, "connect"), {}};
    }
    Attributes attributes(service, account);
    // Without SECRET_SEARCH_UNLOCK: secrets come only from unlocked items, and nothing prompts.
    ItemList found{secret_service_search_sync(bus.get(), schema(), attributes.table,
                                              SECRET_SEARCH_LOAD_SECRETS, m_cancellable, &error)};
    if (error) {
        return {statusOf(error, "search"), {}};
    }
    if (!found.items) {
        return {Status::notFound, {}};
    }
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item)) {
        if (!takePrompt()) {
            return {Status::locked, {}};
        }
        if (const Status opened = unlock(bus.get(), item, m_cancellable); opened != Status::ok) {
            return {opened == Status::noAnswer ? opened : refused(), {}};
        }
        if (!secret_item_load_secret_sync(item, m_cancellable, &error)) {
            return {statusOf(error, "load"), {}};
        }
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) {
        // Locked between the search and the loading of its secret (the search skips those of
        // locked items quietly): asked again, the daemon says so. The keyring is there either way.
        if (!secret_item_load_secret_sync(item, m_cancellable, &error)) {
            const Status status = statusOf(error, "load");
            return {status == Status::unavailable ? Status::locked : status, {}};
        }
        value = secret_item_get_secret(item);
        if (!value) {
            return {Status::locked, {}};
        }
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return {Status::ok, result};
}

SecretStore::Status SecretServiceStore::write(const QString& service, const QString& account,
                                              const QByteArray& value, Kind)
{
    KeyringThreadCheck::noteCall("write");
    if (m_closed) {
        return Status::noAnswer;
    }
    if (!hasSessionBus() || m_refused) {
        return Status::unavailable;
    }
    GError* error = nullptr;
    Ref<SecretService> bus(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, m_cancellable, &error));
    if (!bus) {
        return statusOf(error, "connect");
    }
    Ref<SecretCollection> collection(secret_collection_for_alias_sync(
        bus.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, m_cancellable, &error));
    if (error) {
        return statusOf(error, "collection");
    }
    if (!collection) {
        // No default collection yet: making one asks the user for its password.
        if (!takePrompt()) {
            return Status::locked;
        }
        collection.reset(secret_collection_create_sync(bus.get(), "Default keyring",
                                                       SECRET_COLLECTION_DEFAULT,
                                                       SECRET_COLLECTION_CREATE_NONE, m_cancellable, &error));
        if (!collection) {
            const Status status = statusOf(error, "create collection");
            return status == Status::noAnswer ? status : refused();
        }
    } else if (secret_collection_get_locked(collection.get())) {
        if (!takePrompt()) {
            return Status::locked;
        }
        if (const Status opened = unlock(bus.get(), collection.get(), m_cancellable); opened != Status::ok) {
            return opened == Status::noAnswer ? opened : refused();
        }
    }
    Attributes attributes(service, account);
    SecretValue* secret = secret_value_new(value.constData(), value.size(), "application/octet-stream");
    const QByteArray label = (QStringLiteral("Quillshot: ") + account).toUtf8();
    // Replacing keeps one item per service and account.
    Ref<SecretItem> item(secret_item_create_sync(collection.get(), schema(), attributes.table,
                                                 label.constData(), secret, SECRET_ITEM_CREATE_REPLACE,
                                                 m_cancellable, &error));
    secret_value_unref(secret);
    return item ? Status::ok : statusOf(error, "store");
}

SecretStore::Status SecretServiceStore::remove(const QString& service, const QString& account, Kind)
{
    KeyringThreadCheck::noteCall("remove");
    if (m_closed) {
        return Status::noAnswer;
    }
    if (!hasSessionBus() || m_refused) {
        return Status::unavailable;
    }
    GError* error = nullptr;
    Ref<SecretService> bus(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, m_cancellable, &error));
    if (!bus) {
        return statusOf(error, "connect");
    }
    Attributes attributes(service, account);
    ItemList found{secret_service_search_sync(bus.get(), schema(), attributes.table, SECRET_SEARCH_ALL,
                                              m_cancellable, &error)};
    if (error) {
        return statusOf(error, "search");
    }
    // A locked item cannot be removed without a prompt; it is reported, not unlocked.
    Status status = Status::ok;
    for (GList* entry = found.items; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        if (secret_item_get_locked(item)) {
            status = Status::locked;
        } else if (!secret_item_delete_sync(item, m_cancellable, &error)) {
            return statusOf(error, "clear");
        }
    }
    return status;
}
