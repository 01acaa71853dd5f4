#include "Utilities/KeychainHelper.h"

#include "Platform/SecretStore.h"

#include <QStringDecoder>

std::optional<QString> KeychainHelper::load(const QString& key) {
    const auto result = SecretStore::standard().read(service, key, SecretStore::Kind::identifier);
    if (!result.found()) {
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(result.value);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

bool KeychainHelper::save(const QString& value, const QString& key) {
    // Replacing an item is one call: the store updates what exists and adds what does not.
    return SecretStore::standard().write(service, key, value.toUtf8(), SecretStore::Kind::identifier) ==
           SecretStore::Status::ok;
}
