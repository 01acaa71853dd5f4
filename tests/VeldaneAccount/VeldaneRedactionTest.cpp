/*
 * Checks the redaction helpers that reduce request addresses and failures to small log field maps,
 * and the library's fixed raw strings. endpoint keeps only the path, so query values such as
 * tokens never reach a field. decodeFailure, serverFailure and transportFailure each build a
 * Fields map from that endpoint plus a class and detail keys. The last test pins the version line
 * and the exact raw spellings of auth schemes, log levels and classifications.
 */
#include "VeldaneAccount/VeldaneRedaction.h"
#include "VeldaneAccount/AuthScheme.h"
#include "VeldaneAccount/VeldaneAccountLibrary.h"
#include "VeldaneAccount/VeldaneLogLevel.h"

#include <gtest/gtest.h>

namespace {

using Fields = VeldaneRedaction::Fields;

TEST(VeldaneRedactionTest, EndpointTextIsCutAtQueryOrFragment) {
    // Each address is cut at the first ? or #, whichever comes first: "/a#b?c" stops at the # and
    // gives "/a". An address with neither comes back whole, and an empty string stays empty.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("/api/app-sessions/refresh?attempt=2#x"),
         QStringLiteral("/api/app-sessions/refresh")},
        {QStringLiteral("/a#b?c"), QStringLiteral("/a")},
        {QStringLiteral("/api/sessions/revoke"), QStringLiteral("/api/sessions/revoke")},
        {QString(), QString()},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(VeldaneRedaction::endpoint(text), expected);
    }
}

TEST(VeldaneRedactionTest, EndpointOfAnAddressIsItsPath) {
    // For a QUrl the result is the path alone, so the host, the token in the query and the
    // fragment are all dropped.
    EXPECT_EQ(VeldaneRedaction::endpoint(QUrl(QStringLiteral("https://id.example/api/x?token=secret#f"))),
              QStringLiteral("/api/x"));
    // With an empty path the address is kept up to the host, still without its query.
    EXPECT_EQ(VeldaneRedaction::endpoint(QUrl(QStringLiteral("https://id.example?token=secret"))),
              QStringLiteral("https://id.example"));
}

TEST(VeldaneRedactionTest, FieldMaps) {
    EXPECT_EQ(VeldaneRedaction::decodeFailure(QStringLiteral("/p?q=1"), QStringLiteral("vas")),
              (Fields{{QStringLiteral("endpoint"), QStringLiteral("/p")},
                      {QStringLiteral("class"), QStringLiteral("decode")},
                      {QStringLiteral("field"), QStringLiteral("vas")}}));
    // An empty code and an absent one give the same three keys, with no code key added.
    const Fields threeKeys{{QStringLiteral("endpoint"), QStringLiteral("/p")},
                           {QStringLiteral("status"), QStringLiteral("503")},
                           {QStringLiteral("class"), QStringLiteral("server")}};
    EXPECT_EQ(VeldaneRedaction::serverFailure(QStringLiteral("/p"), 503, QString(),
                                              VeldaneRedaction::Classification::server),
              threeKeys);
    EXPECT_EQ(VeldaneRedaction::serverFailure(QStringLiteral("/p"), 503, std::nullopt,
                                              VeldaneRedaction::Classification::server),
              threeKeys);
    // A non-empty code is added under its own key.
    EXPECT_EQ(VeldaneRedaction::serverFailure(QStringLiteral("/p"), 401, QStringLiteral("bad"),
                                              VeldaneRedaction::Classification::auth)
                  .value(QStringLiteral("code")),
              QStringLiteral("bad"));

    // A network error gives five fields, with url_error and error_code carrying the same value; a
    // named error domain with a plain number gives four.
    const Fields network =
        VeldaneRedaction::transportFailure(QStringLiteral("/p"), QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(network.size(), 5);
    EXPECT_EQ(network.value(QStringLiteral("url_error")), network.value(QStringLiteral("error_code")));
    EXPECT_EQ(network.value(QStringLiteral("class")), QStringLiteral("transport"));
    EXPECT_EQ(
        VeldaneRedaction::transportFailure(QStringLiteral("/p"), QStringLiteral("VeldaneError"), 7).size(),
        4);
}

TEST(VeldaneRedactionTest, VersionLineAndRawTexts) {
    EXPECT_EQ(VeldaneAccountLibrary::libVersion(), QStringLiteral("0.9.2"));
    // The version line is the library's own version followed by the caller's in brackets, and an
    // empty caller version still leaves the empty brackets.
    EXPECT_EQ(VeldaneAccountLibrary::versionLine(QStringLiteral("1.4.0")),
              QStringLiteral("VeldaneAccount/0.9.2 (1.4.0)"));
    EXPECT_EQ(VeldaneAccountLibrary::versionLine(QString()), QStringLiteral("VeldaneAccount/0.9.2 ()"));

    EXPECT_EQ(authSchemeFromRawValue(QStringLiteral("systemBrowser")), AuthScheme::systemBrowser);
    // Raw values are matched case for case, so a different capital gives no scheme.
    EXPECT_EQ(authSchemeFromRawValue(QStringLiteral("SystemBrowser")), std::nullopt);
    EXPECT_EQ(allAuthSchemes().size(), 3);
    QStringList levels;
    for (const auto level : allVeldaneLogLevels()) {
        levels.append(rawValue(level));
    }
    EXPECT_EQ(levels, (QStringList{QStringLiteral("debug"), QStringLiteral("info"), QStringLiteral("warning"),
                                   QStringLiteral("error")}));
    QStringList classes;
    using C = VeldaneRedaction::Classification;
    // Each classification's raw text is its enumerator's name, checked in this order.
    for (const auto c : {C::transport, C::server, C::auth, C::decode, C::cancelled, C::timeout,
                         C::clientKilled, C::requiresUpgrade}) {
        classes.append(VeldaneRedaction::rawValue(c));
    }
    EXPECT_EQ(classes.join(QLatin1Char(',')),
              QStringLiteral("transport,server,auth,decode,cancelled,timeout,clientKilled,requiresUpgrade"));
}

} // namespace
