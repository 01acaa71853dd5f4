#pragma once

#include "Platform/ScreenStream.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// ScreenStream on X11: its own X connection on a capture thread paced by absolute monotonic
// deadlines (a late frame never shifts the ones after it). Pictures come from MIT-SHM grabs into a
// small pool of shared segments that the images keep until they are released (a plain GetImage
// where shared memory is missing). XDamage tells when nothing changed, so idle frames cost no
// grab; the XFixes cursor is drawn in when asked.
class X11ScreenStream final : public ScreenStream {
public:
    // Records the display of that name ("host:n.screen"); $DISPLAY's when none is given.
    explicit X11ScreenStream(QByteArray displayName = {});
    // Stops the capture and waits for the thread.
    ~X11ScreenStream() override;

    void startCapture(const Configuration& configuration,
                      std::function<void(const std::optional<QString>& error)> completion) override;
    void stopCapture(std::function<void()> completion) override;
    QSize outputSize() const override;

private:
    class Session;

    void run(Configuration configuration, std::function<void(const std::optional<QString>&)> completion);
    // Sleeps until the deadline (steady clock nanoseconds); false when a stop was asked for.
    bool waitUntil(qint64 deadlineNanos);

    const QByteArray m_displayName;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopRequested = false;
    std::function<void()> m_stopCompletion;
    std::atomic<int> m_outputWidth{0};
    std::atomic<int> m_outputHeight{0};
    std::thread m_thread;
};
