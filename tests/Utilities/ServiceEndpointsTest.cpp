/*
 * Checks which endpoint overrides from the environment are honoured and when the recording
 * self-test launch mode is chosen. A table of addresses drives one parameterized test of the
 * override rule. Two tests set or clear environment variables and read the resulting endpoints.
 * The last test feeds argument lists to the launch-mode check. The environment tests clear their
 * variable afterwards, because the process environment is shared by every later test.
 */
#include "Utilities/LaunchMode.h"
#include "Utilities/ServiceEndpoints.h"

#include <gtest/gtest.h>

namespace {

struct OverrideCase {
    const char* address;
    bool accepted;
};

class EndpointOverrideTest : public testing::TestWithParam<OverrideCase> {};

TEST_P(EndpointOverrideTest, AcceptsOnlyHttpsOrLoopback)
{
    // The address is also streamed into the failure message, so a failing row names itself.
    EXPECT_EQ(ServiceEndpoints::isAcceptableOverride(QUrl(QString::fromLatin1(GetParam().address))),
              GetParam().accepted)
        << GetParam().address;
}

// Plain http passes only for loopback hosts. A host that merely begins with localhost, another
// scheme, embedded credentials (even over https) and unparsable text are all refused.
INSTANTIATE_TEST_SUITE_P(Rules, EndpointOverrideTest,
                         testing::Values(OverrideCase{"https://id.example.com/", true},
                                         OverrideCase{"http://127.0.0.1:8080/", true},
                                         OverrideCase{"http://127.4.5.6/", true},
                                         OverrideCase{"http://localhost:9000", true},
                                         OverrideCase{"http://[::1]:9000/", true},
                                         OverrideCase{"http://id.example.com/", false},
                                         OverrideCase{"http://192.168.1.10/", false},
                                         OverrideCase{"http://localhost.evil.com/", false},
                                         OverrideCase{"ftp://127.0.0.1/", false},
                                         OverrideCase{"https://user:pw@id.example.com/", false},
                                         OverrideCase{"not a url", false}));

TEST(ServiceEndpointsTest, OverrideIsUsedWhenAcceptableAndIgnoredOtherwise)
{
    qputenv("QUILLSHOT_IDENTITY_URL", "http://127.0.0.1:4321/");
    EXPECT_EQ(ServiceEndpoints::identityService(), QUrl(QStringLiteral("http://127.0.0.1:4321/")));
    qputenv("QUILLSHOT_IDENTITY_URL", "http://attacker.example/");
    // A refused override falls back to the built-in address; only its https scheme is checked
    // here.
    EXPECT_EQ(ServiceEndpoints::identityService().scheme(), QStringLiteral("https"));
    // EXPECT failures do not abort the test, so this line always runs and no override leaks into
    // later tests.
    qunsetenv("QUILLSHOT_IDENTITY_URL");
}

TEST(ServiceEndpointsTest, UpdateFeedIsEmptyUntilConfigured)
{
    // Cleared first so a value in the developer's environment cannot make the feed non-empty.
    qunsetenv("QUILLSHOT_UPDATE_FEED");
    EXPECT_TRUE(ServiceEndpoints::updateFeed().isEmpty());
}

TEST(LaunchModeTest, SelfTestNeedsTheExactArgument)
{
    // Builds a QStringList from C strings; the first item stands for the program name.
    const auto args = [](std::initializer_list<const char*> list) {
        QStringList result;
        for (const char* item : list) {
            result.append(QString::fromLatin1(item));
        }
        return result;
    };
    EXPECT_TRUE(LaunchMode::isRecordingSelfTest(args({"quillshot", "--selftest-recording"})));
    // The flag is found anywhere among the arguments, but only as a whole argument: text added
    // before or after it makes it fail.
    EXPECT_TRUE(LaunchMode::isRecordingSelfTest(args({"quillshot", "--background", "--selftest-recording", "region"})));
    EXPECT_FALSE(LaunchMode::isRecordingSelfTest(args({"quillshot", "--selftest-recording-x"})));
    EXPECT_FALSE(LaunchMode::isRecordingSelfTest(args({"quillshot", "x--selftest-recording"})));
    EXPECT_FALSE(LaunchMode::isRecordingSelfTest(args({"quillshot"})));
}

} // namespace
