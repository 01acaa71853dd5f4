#include "Services/AnalyticsConfiguration.h"
#include "BuildConfig.h"

#include <gtest/gtest.h>

namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedVariable {
public:
    // The prior state is recorded before anything changes, so the destructor can restore it; a
    // null value unsets the variable instead of setting it.
    ScopedVariable(const char* name, const char* value)
        : m_name(name)
        , m_had(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name))
    {
        if (value) {
            qputenv(name, value);
        } else {
            qunsetenv(name);
        }
    }
    // m_had tells a variable that was unset apart from one set to an empty value, so each is
    // restored as it was.
    ~ScopedVariable()
    {
        if (m_had) {
            qputenv(m_name, m_previous);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do here.
    const char* m_name;
    bool m_had;
    QByteArray m_previous;
};

TEST(AnalyticsConfigurationTest, ALocalKeyCountsOnlyForALoopbackHost)
{
    const QString built = QStringLiteral(QUILLSHOT_ANALYTICS_PROJECT_KEY);
    const struct {
        const char* host;
        const char* key;
        QString expectedKey;
        QUrl expectedHost;
    } cases[] = {
        {nullptr, nullptr, built, QUrl(QStringLiteral("https://analytics.veldane.com/"))},
        {"http://127.0.0.1:4100", "phc_local", QStringLiteral("phc_local"),
         QUrl(QStringLiteral("http://127.0.0.1:4100"))},
        {"http://localhost:4100/", " phc_local\n", QStringLiteral("phc_local"),
         QUrl(QStringLiteral("http://localhost:4100/"))},
        {"http://[::1]:4100", "phc_local", QStringLiteral("phc_local"),
         QUrl(QStringLiteral("http://[::1]:4100"))},
        {"https://collector.example.com", "phc_local", built,
         QUrl(QStringLiteral("https://collector.example.com"))},
        // Refused as an override: the default host stays, and so does the built key.
        {"http://10.1.2.3:4100", "phc_local", built, QUrl(QStringLiteral("https://analytics.veldane.com/"))},
        {nullptr, "phc_local", built, QUrl(QStringLiteral("https://analytics.veldane.com/"))},
        {"http://127.0.0.1:4100", "", built, QUrl(QStringLiteral("http://127.0.0.1:4100"))},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.host ? entry.host : "(no host)") + " / " +
                     (entry.key ? entry.key : "(no key)"));
        // Declared host first, then key, and destroyed in reverse at the end of each iteration, so
        // every case starts from the original environment.
        ScopedVariable host("QUILLSHOT_ANALYTICS_HOST", entry.host);
        ScopedVariable key("QUILLSHOT_ANALYTICS_KEY", entry.key);
        const AnalyticsConfiguration configuration = AnalyticsConfiguration::standard();
        EXPECT_EQ(configuration.projectKey, entry.expectedKey);
        EXPECT_EQ(configuration.host, entry.expectedHost);
        EXPECT_FALSE(configuration.captureApplicationLifecycleEvents);
    }
}

} // namespace
