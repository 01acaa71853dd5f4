#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class VeldaneAccountBridge;

// Records what a user agreed to when Sign in with Apple created their account: the terms and the
// privacy policy at the identity service, signed like the account library's own requests (bearer
// token and DPoP proof), and, when they opted in, their e-mail address on the marketing list.
//
// Whatever goes wrong (no session, an error answer, no network) becomes one log line: the caller
// is never told, so the onboarding always goes on. Nothing is retried or kept. The requests go
// out one after another, never together. Main thread.
class SignupConsentService {
public:
    static constexpr std::chrono::milliseconds requestTimeout{8000};

    struct Options {
        // The region of the user's locale ("US"), none for a locale without one: an untouched box
        // counts as ticked by default only where the screen ticks it by default.
        std::optional<QString> region;
        // Of each request.
        std::chrono::milliseconds timeout = requestTimeout;
    };

    // The body of one consent record; only the kind differs between the two.
    struct ConsentPayload {
        QString kind;
        QString version;
        QString surface;
        QString verbatimText;

        static ConsentPayload forKind(const QString& kind);
        // Compact JSON with the keys "kind", "version", "surface", "verbatim_text" in that order.
        QByteArray encoded() const;
    };

    // The body of the contact capture.
    struct MarketingPayload {
        QString email;
        QString listSlug;
        QString appSlug;
        QString sourceType;
        QString consentMethod;
        QString consentText;
        QString consentVersion;
        // The key is left out entirely without one.
        std::optional<QString> veldaneAccountID;

        static MarketingPayload make(const QString& email, const std::optional<QString>& veldaneAccountID,
                                     const QString& consentMethod);
        // Compact JSON, keys in the order of the members above.
        QByteArray encoded() const;
    };

    SignupConsentService() = delete;

    // Records the consents and, when ticked, the opt-in, for the bridge's signed-in session.
    // Returns once every request has ended; never throws.
    static QCoro::Task<> submit(QPointer<VeldaneAccountBridge> bridge, bool marketingChecked, bool touched);
    static QCoro::Task<> submit(QPointer<VeldaneAccountBridge> bridge, bool marketingChecked, bool touched,
                                Options options);

    // "default_checked" for a box left ticked as the screen starts it (in the United States),
    // "explicit_checkbox" otherwise.
    static QString consentMethod(bool marketingChecked, bool touched, const std::optional<QString>& region);
    // The two-letter region of the user's locale; none for the C and POSIX locales.
    static std::optional<QString> currentRegion();
    // Options with the current locale's region and the standard timeout.
    static Options defaultOptions();

    // "terms", then "privacy": the order they are posted in.
    static const QStringList& consentKinds();
    static QString consentVersion() { return QStringLiteral("v1-2026-06"); }
    // Names the screen the consent was given on, with this platform in it.
    static QString consentSurface();
    static QString verbatimText()
    {
        return QStringLiteral("By creating an account you agree to the Terms of Service and Privacy Policy");
    }
    // The label of the consent screen's check box, recorded as the text the user agreed to.
    static QString optInText() { return QStringLiteral("Send me app updates & offers from Veldane Studios"); }

    static QUrl consentRecordsAddress();
    static QUrl contactCaptureAddress();

private:
    static QCoro::Task<> postConsent(QString kind, QString vas, QPointer<VeldaneAccountBridge> bridge,
                                     QPointer<QNetworkAccessManager> network,
                                     std::chrono::milliseconds timeout);
    static QCoro::Task<> postMarketingCapture(QString email, std::optional<QString> veldaneAccountID,
                                              QString consentMethod, QPointer<QNetworkAccessManager> network,
                                              std::chrono::milliseconds timeout);
};
