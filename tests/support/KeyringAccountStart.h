#pragma once

#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/SecretServiceStore.h"
#include "VeldaneAccount/VeldaneAccountManager.h"
#include "fixtures/FakeIdentityService.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

// One start of the app as far as the account goes, on whatever keyring the session bus has: the
// app's secret store over it, identifiers in the given folder, and the manager, whose browser
// sign-in comes straight back with a code.
struct KeyringAccountStart {
    KeyringAccountStart(FakeIdentityService& service, QNetworkAccessManager& network,
                        const QString& identifiers)
        : secrets(std::make_unique<SecretServiceStore>(), std::make_unique<MemorySecretStore>(),
                  std::make_unique<FileSecretStore>(identifiers))
    {
        const QUrl redirect(QStringLiteral("quillshot://auth/callback"));
        VeldaneAccountManager::Dependencies dependencies;
        dependencies.secretStore = &secrets;
        dependencies.urlOpener = [this, redirect](const QUrl& url) {
            QTimer::singleShot(0, &context, [this, url, redirect] {
                const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"));
                QUrl back = redirect;
                back.setQuery(QStringLiteral("code=code-1&state=%1").arg(state));
                manager->resume(back);
            });
            return true;
        };
        manager = std::make_unique<VeldaneAccountManager>(
            VeldaneConfig(service.baseUrl(), service.baseUrl(), QStringLiteral("quillshot"),
                          QStringLiteral("quillshot"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                          redirect, AuthScheme::systemBrowser, std::nullopt,
                          {QStringLiteral("veldane.account")}, &network, {}, QStringLiteral("install-1")),
            std::move(dependencies));
    }

    QObject context;
    FallbackSecretStore secrets;
    std::unique_ptr<VeldaneAccountManager> manager;
};
