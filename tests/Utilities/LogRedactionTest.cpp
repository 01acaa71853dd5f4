#include "Utilities/LogRedaction.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

struct RedactionCase {
    const char* name;
    const char* input;
    const char* expected;
};

const RedactionCase cases[] = {
    // Keyed secrets keep the key as written and lose everything up to the next white space.
    {"plainToken", "sync token=abc123 ok", "sync token=<redacted> ok"},
    {"spacedPassword", "Password : hunter2 done", "Password=<redacted> done"},
    {"mixedCaseKey", "ToKeN = abc", "ToKeN=<redacted>"},
    {"twoKeys", "token=a password=b", "token=<redacted> password=<redacted>"},
    {"cookieHeader", "Set-Cookie: sid=abc; Path=/", "Set-Cookie=<redacted> Path=/"},
    {"sessionPrefix", "header vas=Zm9vYmFy", "header vas=<redacted>"},
    {"apiKey", "api_key=k-1 apikey:k-2", "api_key=<redacted> apikey=<redacted>"},
    {"wordContainingKey", "tokens=5 passwords stored", "tokens=5 passwords stored"},
    // A bearer or basic credential goes with its scheme word, however short it is.
    {"shortBearer", "Authorization: Bearer abc", "Authorization=<redacted>"},
    {"longBearer", "authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJlMTIz next",
     "authorization=<redacted> next"},
    {"basicCredential", "Authorization=Basic dXNlcjpwYXNz", "Authorization=<redacted>"},
    // After an Authorization key any scheme word goes with the credential.
    {"dpopScheme", "Authorization: DPoP vas_short next", "Authorization=<redacted> next"},
    {"unknownScheme", "proxy-authorization: Custom abc", "proxy-authorization=<redacted>"},
    {"proofHeader", "DPoP: x.y.z sent", "DPoP=<redacted> sent"},
    // API-key headers.
    {"apiKeyHeader", "X-Api-Key: k1 ok", "X-Api-Key=<redacted> ok"},
    {"googApiKey", "x-goog-api-key=k2", "x-goog-api-key=<redacted>"},
    {"subscriptionKey", "Subscription-Key: k3", "Subscription-Key=<redacted>"},
    // JSON-shaped pairs stay JSON.
    {"jsonAccessToken", R"(body {"access_token":"at-1","expires_in":3600})",
     R"(body {"access_token":"<redacted>","expires_in":3600})"},
    {"jsonSpaced", R"({"refresh_token" : "rt 1", "id_token": "it"})",
     R"({"refresh_token":"<redacted>", "id_token":"<redacted>"})"},
    {"jsonEscapedQuote", R"({"password":"a\"b c"})", R"({"password":"<redacted>"})"},
    {"jsonClientSecret", R"({'client_secret': 's'})", R"({'client_secret':'<redacted>'})"},
    {"quotedValue", R"(password="two words" end)", "password=<redacted> end"},
    // Credentials in an address.
    {"passwordInUrl", "GET https://alice:hunter2@id.example.com/x",
     "GET https://<redacted>@id.example.com/x"},
    {"userInLoopbackUrl", "http://u:p@127.0.0.1:8080/", "http://<redacted>@<redacted-ip>/"},
    // Prefixed keys are secrets like their plain forms.
    {"clientSecret", "client_secret=s3cr3t&grant_type=code", "client_secret=<redacted>"},
    {"idToken", "id_token=xyz.abc", "id_token=<redacted>"},
    {"accessToken", "ACCESS_TOKEN=abc refresh_token: r-1",
     "ACCESS_TOKEN=<redacted> refresh_token=<redacted>"},
    {"keyedEmailGoesWhole", "token=alice@example.com", "token=<redacted>"},
    // Dotted tokens.
    {"bareJwt", "jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.SflKxwRJSMeKKF2QT4fw end",
     "jwt <redacted-token> end"},
    {"longDottedName", "bundle abcdefgh.ijklmnop.qrstuvwx", "bundle <redacted-token>"},
    // E-mail addresses.
    {"email", "user jane.doe+tag@example.co.uk signed in", "user <redacted-email> signed in"},
    // IP addresses and what looks like them.
    {"ipv4WithPort", "connect 192.168.1.20:8443 failed", "connect <redacted-ip> failed"},
    {"fourPartVersion", "version 1.4.0.54", "version <redacted-ip>"},
    {"ipv6", "peer 2001:db8:85a3:0:0:8a2e:370:7334 up", "peer <redacted-ip> up"},
    {"ipv6Shortened", "peer 2a02:8071::7c4e up", "peer <redacted-ip> up"},
    {"ipv6ShortenedInTheMiddle", "peer 2001:db8:4f21::8a2e:370:7334 up", "peer <redacted-ip> up"},
    {"ipv6LinkLocalWithZone", "via fe80::1c2b:3dff:fe4e:5f60%eth0", "via <redacted-ip>%eth0"},
    {"ipv6LoopbackWithPort", "bound [::1]:8080", "bound [<redacted-ip>]:8080"},
    {"ipv6MappedIpv4", "from ::ffff:192.0.2.7", "from ::ffff:<redacted-ip>"},
    {"scopeOperatorKept", "[App] QuillshotApp::start done", "[App] QuillshotApp::start done"},
    {"timeOfDay", "at 12:34:56 done", "at <redacted-ip> done"},
    {"hardwareAddress", "mac aa:bb:cc:dd:ee:ff", "mac <redacted-ip>"},
    // Long opaque runs.
    {"uuid", "id 123e4567-e89b-12d3-a456-426614174000", "id <redacted>"},
    {"base64Run", "blob dQw4w9WgXcQdQw4w9WgXcQdQw4w9 end", "blob <redacted> end"},
    {"shortRunStays", "code dQw4w9WgXcQ end", "code dQw4w9WgXcQ end"},
    // A home folder reads "~", whoever's it is; the folders and the file under it stay whole, spaces
    // and long names included, and so do the words after the path.
    {"homePath", "saved /home/alice/shot.png ok", "saved ~/shot.png ok"},
    {"rootHome", "config /root/.config/Quillshot/Quillshot.json",
     "config ~/.config/Quillshot/Quillshot.json"},
    {"macHome", "in /Users/bob/Desktop", "in ~/Desktop"},
    {"homeAlone", "HOME=/home/alice", "HOME=~"},
    {"movieWithSpaces",
     "recording: saved at quit: /home/alice/Videos/Quillshot/Quillshot Recording 2026-12-14 at 19.31.02.mp4",
     "recording: saved at quit: ~/Videos/Quillshot/Quillshot Recording 2026-12-14 at 19.31.02.mp4"},
    {"foldersWithSpaces",
     "Failed to write image to disk in \u201c/home/alice/My Pictures/Quillshot Shots\u201d: No space left on "
     "device.",
     "Failed to write image to disk in \u201c~/My Pictures/Quillshot Shots\u201d: No space left on device."},
    {"longFolderNames", "moved /home/alice/Documents/ProjectsWithAVeryLongFolderName/a b.png to the trash",
     "moved ~/Documents/ProjectsWithAVeryLongFolderName/a b.png to the trash"},
    {"quotedMovieName",
     "Left the unfinished recording \"Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4\" "
     "in /home/alice/Videos/Quillshot for you: no video track",
     "Left the unfinished recording \"Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4\" in "
     "~/Videos/Quillshot for you: no video track"},
    // Secrets in or after a path under a home folder go as anywhere else.
    {"tokenAfterHomePath", "uploaded /home/alice/a.png as dQw4w9WgXcQdQw4w9WgXcQdQw4w9 ok",
     "uploaded ~/a.png as <redacted> ok"},
    {"keyedAfterHomePath", "saved /home/alice/x.png token=abc", "saved ~/x.png token=<redacted>"},
    {"emailInHomePath", "read /home/alice/Mail/alice@example.com/x.eml",
     "read ~/Mail/<redacted-email>/x.eml"},
    {"keyedHomePath", "password=/home/alice/secret.txt", "password=<redacted>"},
    // Other user paths: root's runtime folders and the shared roots.
    {"runtimeDir", "socket /run/user/1000/quillshot.sock: refused", "socket <redacted-path>: refused"},
    {"tmpWithSpace", "wrote /tmp/a b", "wrote <redacted-path> b"},
    {"quotedPath", "open '/var/lib/x' failed", "open '<redacted-path>' failed"},
    {"typographicQuotes", "file in \u201c/tmp/shots\u201d: Not a directory",
     "file in \u201c<redacted-path>\u201d: Not a directory"},
    {"afterEquals", "path=/srv/data/x", "path=<redacted-path>"},
    {"fileUrlKept", "file:///home/alice/x.png", "file:///home/alice/x.png"},
    {"systemPathKept", "/usr/share/doc/readme", "/usr/share/doc/readme"},
    {"relativeKept", "./home/alice", "./home/alice"},
    // Nothing to redact.
    {"plain", "[CaptureService] region capture finished", "[CaptureService] region capture finished"},
    {"empty", "", ""},
};

void PrintTo(const RedactionCase& c, std::ostream* out)
{
    *out << c.name;
}

class LogRedactionTest : public testing::TestWithParam<RedactionCase> {};

TEST_P(LogRedactionTest, RedactsAsExpected)
{
    const RedactionCase& c = GetParam();
    EXPECT_EQ(LogRedaction::redact(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Rules, LogRedactionTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<RedactionCase>& param) {
                             return std::string(param.param.name);
                         });

// The user's own home folder reads "~" wherever it is, not only under /home.
TEST(LogRedactionHomeTest, TheUsersHomeReadsAsATilde)
{
    const QString home = QDir::homePath();
    ASSERT_GT(home.size(), 1);
    EXPECT_EQ(LogRedaction::redact(QStringLiteral("recording: saved at quit: ") + home +
                                   QStringLiteral("/Videos/Quillshot/Quillshot Recording 2026-12-14 at "
                                                  "19.31.02.mp4")),
              QStringLiteral("recording: saved at quit: ~/Videos/Quillshot/Quillshot Recording 2026-12-14 at "
                             "19.31.02.mp4"));
    EXPECT_EQ(LogRedaction::redact(QStringLiteral("in \u201c") + home + QStringLiteral("\u201d: denied")),
              QStringLiteral("in \u201c~\u201d: denied"));
    // Only the folder itself: a sibling whose name starts the same is another folder.
    EXPECT_FALSE(LogRedaction::redact(home + QStringLiteral("2/x")).startsWith(QStringLiteral("~2")));
}

// Secrets the app itself sends or receives, in the shapes they take in log lines: none of the
// secret text may survive.
TEST(LogRedactionCorpusTest, NoSecretSurvives)
{
    const QString jwt = QStringLiteral("eyJhbGciOiJFUzI1NiIsInR5cCI6ImRwb3Arand0In0."
                                       "eyJodG0iOiJQT1NUIiwiaWF0IjoxNzcyMzY2NDA1fQ."
                                       "MEUCIQDx7fJ0Kq3nY2sH9Zr8c2k1n4m5p6q7r8s9t0u1v2w3x4");
    const QString proof = QStringLiteral("eyJhbGciOiJFUzI1NiIsImp3ayI6eyJjcnYiOiJQLTI1NiJ9fQ."
                                         "eyJhdGgiOiJhYmMiLCJqdGkiOiJ4eXoifQ.c2ln");
    const QString vas = QStringLiteral("vas_01HZX3Q9");
    const QString refresh = QStringLiteral("rt_9f8e7d");
    const QString apiKey = QStringLiteral("AIzaK3y");
    const QString password = QStringLiteral("hunter2!");
    struct Line {
        QString text;
        QString secret;
    };
    const QList<Line> corpus{
        {QStringLiteral("Authorization: Bearer ") + vas, vas},
        {QStringLiteral("Authorization: DPoP ") + vas, vas},
        {QStringLiteral("authorization=dpop ") + vas + QStringLiteral(" retry=1"), vas},
        {QStringLiteral("DPoP: ") + proof, proof},
        {QStringLiteral("proof ") + proof, QStringLiteral("eyJhdGgiOiJhYmMiLCJqdGkiOiJ4eXoifQ")},
        {QStringLiteral("jwt ") + jwt, jwt},
        {QStringLiteral("X-Api-Key: ") + apiKey, apiKey},
        {QStringLiteral("api-key=") + apiKey, apiKey},
        {QStringLiteral("{\"access_token\":\"") + vas + QStringLiteral("\"}"), vas},
        {QStringLiteral("{\"refresh_token\": \"") + refresh + QStringLiteral("\"}"), refresh},
        {QStringLiteral("{\"id_token\":\"") + refresh + QStringLiteral("\"}"), refresh},
        {QStringLiteral("{\"client_secret\":\"") + apiKey + QStringLiteral("\"}"), apiKey},
        {QStringLiteral("{\"password\":\"") + password + QStringLiteral(" x\"}"), password},
        {QStringLiteral("refresh_token=") + refresh + QStringLiteral("&client_version=1"), refresh},
        {QStringLiteral("vas: ") + vas, vas},
        {QStringLiteral("open https://bob:") + password + QStringLiteral("@host.example/path"), password},
        {QStringLiteral("ftp://bob:") + password + QStringLiteral("@10.0.0.1/"), password},
        {QStringLiteral("key -----BEGIN PRIVATE KEY----- MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg"),
         QStringLiteral("MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg")},
        {QStringLiteral("private_key=") + apiKey, apiKey},
    };
    for (const Line& line : corpus) {
        const QString redacted = LogRedaction::redact(line.text);
        EXPECT_FALSE(redacted.contains(line.secret))
            << line.text.toStdString() << " -> " << redacted.toStdString();
    }
}

TEST(LogRedactionOrderTest, ReplacementsAreNotRedactedAgain)
{
    const QString once = LogRedaction::redact(QStringLiteral("token=x from 10.0.0.1 by bob@example.com"));
    EXPECT_EQ(once, QStringLiteral("token=<redacted> from <redacted-ip> by <redacted-email>"));
    EXPECT_EQ(LogRedaction::redact(once), once);
}

} // namespace
