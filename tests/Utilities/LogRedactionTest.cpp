#include "Utilities/LogRedaction.h"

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
    {"timeOfDay", "at 12:34:56 done", "at <redacted-ip> done"},
    {"hardwareAddress", "mac aa:bb:cc:dd:ee:ff", "mac <redacted-ip>"},
    // Long opaque runs.
    {"uuid", "id 123e4567-e89b-12d3-a456-426614174000", "id <redacted>"},
    {"base64Run", "blob dQw4w9WgXcQdQw4w9WgXcQdQw4w9 end", "blob <redacted> end"},
    {"shortRunStays", "code dQw4w9WgXcQ end", "code dQw4w9WgXcQ end"},
    // User paths, including root's home and per-user runtime folders.
    {"homePath", "saved /home/alice/shot.png ok", "saved <redacted-path> ok"},
    {"rootHome", "config /root/.config/Quillshot/Quillshot.json", "config <redacted-path>"},
    {"runtimeDir", "socket /run/user/1000/quillshot.sock: refused", "socket <redacted-path>: refused"},
    {"tmpWithSpace", "wrote /tmp/a b", "wrote <redacted-path> b"},
    {"quotedPath", "open '/var/lib/x' failed", "open '<redacted-path>' failed"},
    {"afterEquals", "path=/srv/data/x", "path=<redacted-path>"},
    {"fileUrlKept", "file:///home/alice/x.png", "file:///home/alice/x.png"},
    {"systemPathKept", "/usr/share/doc/readme", "/usr/share/doc/readme"},
    {"relativeKept", "./home/alice", "./home/alice"},
    // Nothing to redact.
    {"plain", "[CaptureService] region capture finished", "[CaptureService] region capture finished"},
    {"empty", "", ""},
};

void PrintTo(const RedactionCase& c, std::ostream* out) {
    *out << c.name;
}

class LogRedactionTest : public testing::TestWithParam<RedactionCase> {};

TEST_P(LogRedactionTest, RedactsAsExpected) {
    const RedactionCase& c = GetParam();
    EXPECT_EQ(LogRedaction::redact(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Rules, LogRedactionTest, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<RedactionCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(LogRedactionOrderTest, ReplacementsAreNotRedactedAgain) {
    const QString once = LogRedaction::redact(QStringLiteral("token=x from 10.0.0.1 by bob@example.com"));
    EXPECT_EQ(once, QStringLiteral("token=<redacted> from <redacted-ip> by <redacted-email>"));
    EXPECT_EQ(LogRedaction::redact(once), once);
}

} // namespace
