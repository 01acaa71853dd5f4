#pragma once

#include "Services/VeldaneAccountBridge.h"
#include "fixtures/FakeIdentityService.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

// The app's account pieces pointed at a local fake identity service (issuer, identity service and
// marketing list), with a stand-in for the user's browser. Bridges made here use the process's standard
// secret store, as the app does, unless given another.
class FakeAccountSetup {
public:
    FakeAccountSetup()
    {
        const QByteArray address = service.baseUrl().toEncoded();
        qputenv("QUILLSHOT_OIDC_ISSUER", address);
        qputenv("QUILLSHOT_IDENTITY_URL", address);
        qputenv("QUILLSHOT_MARKETING_URL", address);
    }
    ~FakeAccountSetup()
    {
        qunsetenv("QUILLSHOT_OIDC_ISSUER");
        qunsetenv("QUILLSHOT_IDENTITY_URL");
        qunsetenv("QUILLSHOT_MARKETING_URL");
    }
    FakeAccountSetup(const FakeAccountSetup&) = delete;
    FakeAccountSetup& operator=(const FakeAccountSetup&) = delete;

    // Every address the app asks the browser to open is handed to onOpen on the next turn of the
    // event loop, as a browser starts after the app has moved on.
    std::unique_ptr<VeldaneAccountBridge> makeBridge(AppChrome* chrome = nullptr,
                                                     SecretStore* store = nullptr)
    {
        VeldaneAccountBridge::Dependencies dependencies;
        dependencies.chrome = chrome;
        dependencies.network = &network;
        dependencies.manager.secretStore = store;
        dependencies.manager.appleDriverFactory = appleDriverFactory;
        dependencies.notifier = notifier;
        dependencies.manager.urlOpener = [this](const QUrl& url) {
            opened.append(url);
            QTimer::singleShot(0, [this, url] {
                if (onOpen) {
                    onOpen(url);
                }
            });
            return true;
        };
        return std::make_unique<VeldaneAccountBridge>(std::move(dependencies));
    }

    // The user signing in on the service's authorization page: the page is loaded and the
    // address it redirects to goes back to the bridge's manager, as the desktop hands it over.
    void signInOnPage(VeldaneAccountBridge& bridge, const QUrl& page)
    {
        QNetworkRequest request(page);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply,
                         [reply, manager = QPointer(&bridge.manager())] {
                             reply->deleteLater();
                             if (manager) {
                                 manager->resume(reply->header(QNetworkRequest::LocationHeader).toUrl());
                             }
                         });
    }

    FakeIdentityService service;
    QNetworkAccessManager network;
    std::function<void(const QUrl&)> onOpen;
    QList<QUrl> opened;
    // The Apple sign-in driver of bridges made from now on; the desktop's (never available) when
    // empty.
    std::function<std::unique_ptr<SignInWithAppleDriver>(const VeldaneConfig&)> appleDriverFactory;
    // Where bridges made from now on show their notices; the desktop's when none.
    std::shared_ptr<DesktopNotifier> notifier;
};
