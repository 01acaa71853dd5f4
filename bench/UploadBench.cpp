// Upload of a 50 MB capture to a product API on loopback that reads and discards what it gets
// (the fake product API's own program in --discard mode): throughput and growth of the peak
// resident memory of this process, beside curl posting the same file as a form to the same server
// in the same run. Rows:
//   BM_UploadStreamed       SyncService::uploadRecord, which streams the file into the form
//   BM_ClipboardPushInMemory SyncService::pushToClipboard of the file's bytes, read beforehand
//   BM_CurlForm             curl -F image=@file, the reference
//   BM_LaunchSweepUpload    the file left in the save folder, found by a catch-up sweep (as at
//                           launch) and uploaded by the upload loop through the queue file
#include "Models/AppSettings.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/MemorySettingsStore.h"
#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/SyncOutbox.h"
#include "Services/SyncService.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"

#include "support/PeakMemory.h"
#include "support/ProcessStatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

namespace {

// Both the size of the generated file and the bytes credited to each iteration in Figures::add, so
// a rate assumes every iteration moved exactly this much: 50 × 1024 × 1024 = 52,428,800 bytes,
// which rate() counts as about 52.4 decimal MB.
constexpr qint64 kFileBytes = 50LL * 1024 * 1024;

// Shared by every benchmark through the global pointer below, and filled by main before any of
// them runs. streamed, curl and sweepGrowth are written by their benchmarks only after a full run
// and read by main for the summary lines; their starting values (0, 0, -1) mean that benchmark did
// not finish.
struct World {
    QTemporaryDir folder;
    QString filePath;
    QUrl api;
    QString vas;
    QString accountId;
    // The fake API started by startServer, terminated at the end of main.
    QProcess server;
    std::unique_ptr<AccountSessionService> session;
    std::unique_ptr<DeviceService> device;
    std::unique_ptr<SyncService> sync;
    double streamed = 0;
    double curl = 0;
    qint64 sweepGrowth = -1;
};

World* world = nullptr;

// Runs the task inside a coroutine that stores its result and quits the loop. If the task
// completed without suspending, the value is already set and the loop is not entered, since a quit
// before exec would not end it. running keeps the wrapper coroutine alive until the value is
// taken.
template <typename T> T await(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> value;
    auto runner = [&]() -> QCoro::Task<> {
        value = co_await std::move(task);
        loop.quit();
    };
    auto running = runner();
    if (!value) {
        loop.exec();
    }
    return std::move(*value);
}

// Same as the template above for tasks without a result, with done in place of the value.
void await(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done) {
        loop.exec();
    }
}

// Throughput over all iterations and the largest growth of the peak resident size in one.
struct Figures {
    double seconds = 0;
    qint64 bytes = 0;
    qint64 growth = 0;

    // Sets the manual time of the iteration, adds kFileBytes to the byte total and keeps the
    // largest growth seen.
    void add(benchmark::State& state, double iterationSeconds, qint64 iterationGrowth)
    {
        state.SetIterationTime(iterationSeconds);
        seconds += iterationSeconds;
        bytes += kFileBytes;
        growth = std::max(growth, iterationGrowth);
    }
    // Decimal megabytes per second over all iterations: five iterations of 52,428,800 bytes in 2 s
    // give 262.1 / 2 ≈ 131 MB/s. It is 0 when no iteration completed.
    double rate() const { return seconds > 0 ? double(bytes) / 1e6 / seconds : 0; }
    void report(benchmark::State& state) const
    {
        state.counters["MB_per_s"] = rate();
        // The growth is divided by 1024 × 1024, so this figure is in MiB despite the counter's
        // name.
        state.counters["peak_rss_growth_MB"] = double(growth) / (1024 * 1024);
    }
};

void BM_UploadStreamed(benchmark::State& state)
{
    Figures figures;
    int n = 0;
    for (auto _ : state) {
        OutboxRecord record;
        record.captureId = QStringLiteral("bench-%1").arg(++n);
        record.filePath = world->filePath;
        record.fileName = QStringLiteral("Scrolling capture.png");
        record.width = 1920;
        record.height = 27000;
        record.deviceId = QStringLiteral("BENCH");
        // Growth is the peak after the upload minus the resident size just before it, so memory
        // already held before the iteration is not counted.
        const qint64 before = ProcessStatus::bytes("VmRSS");
        (void)PeakMemory::reset();
        QElapsedTimer timer;
        timer.start();
        // The file holds random bytes, so the width and height in the record only describe it and
        // are not read from the file.
        const UploadOutcome outcome = await(world->sync->uploadRecord(record));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // On failure the figures are not reported and world->streamed stays 0, so main leaves out
        // the comparison with curl.
        if (outcome.kind != UploadOutcome::Kind::uploaded) {
            state.SkipWithError("the upload failed");
            return;
        }
        figures.add(state, seconds, PeakMemory::bytes() - before);
    }
    figures.report(state);
    world->streamed = figures.rate();
}

void BM_ClipboardPushInMemory(benchmark::State& state)
{
    QFile file(world->filePath);
    file.open(QIODevice::ReadOnly);
    // The file is read once, outside the timed loop, so the timed work is the push alone. Those
    // bytes are already resident when before is taken.
    const QByteArray bytes = file.readAll();
    Figures figures;
    for (auto _ : state) {
        const qint64 before = ProcessStatus::bytes("VmRSS");
        (void)PeakMemory::reset();
        QElapsedTimer timer;
        timer.start();
        await(world->sync->pushToClipboard(bytes, QStringLiteral("png"), 1920, 27000,
                                           QStringLiteral("Scrolling capture.png")));
        figures.add(state, double(timer.nsecsElapsed()) / 1e9, PeakMemory::bytes() - before);
    }
    figures.report(state);
}

void BM_CurlForm(benchmark::State& state)
{
    Figures figures;
    for (auto _ : state) {
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        // -o /dev/null with -w "%{http_code}" makes curl print only the status code, which must be
        // 201. The time includes starting the curl process.
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-H"),
                    QStringLiteral("Authorization: Bearer ") + world->vas, QStringLiteral("-H"),
                    QStringLiteral("X-Veldane-Account-Id: ") + world->accountId, QStringLiteral("-F"),
                    QStringLiteral("id=curl"), QStringLiteral("-F"),
                    QStringLiteral("image=@") + world->filePath + QStringLiteral(";type=image/png"),
                    world->api.toString() + QStringLiteral("api/quillshot/screenshots")});
        curl.waitForFinished(-1);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (curl.readAllStandardOutput() != "201") {
            state.SkipWithError("curl's upload failed");
            return;
        }
        // curl's memory belongs to another process, so no growth is recorded for this process.
        figures.add(state, seconds, 0);
    }
    figures.report(state);
    world->curl = figures.rate();
}

void BM_LaunchSweepUpload(benchmark::State& state)
{
    // The benchmark's folder holds the file alone: it is the save folder.
    AppSettings settings;
    settings.setSavePath(world->folder.path());
    // This points at the local settings and is cleared again at the end of a completed run, before
    // settings goes out of scope.
    world->sync->appSettings = &settings;
    Figures figures;
    for (auto _ : state) {
        // A queue of its own each time, which knows nothing of the file yet.
        QTemporaryDir data;
        SyncOutbox outbox(data.path());
        // A fresh queue in a fresh folder each iteration, so the sweep has to discover the file
        // again rather than find it already synced.
        world->sync->outbox = &outbox;
        const qint64 before = ProcessStatus::bytes("VmRSS");
        (void)PeakMemory::reset();
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        // The loop ends only when the sync service reports that its drain finished. There is no
        // timeout, so a sweep that never drains blocks here.
        const QMetaObject::Connection done =
            QObject::connect(world->sync.get(), &SyncService::drainFinished, &loop, &QEventLoop::quit);
        world->sync->catchUpSweep();
        loop.exec();
        QObject::disconnect(done);
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        // Counted as uploaded only when the queue knows the file, nothing is left ready to send
        // now, and the service is back to idle.
        const bool uploaded = await(outbox.isSyncedOrTracked(world->filePath)) &&
                              !await(outbox.nextReady(QDateTime::currentDateTimeUtc()));
        // This is cleared before outbox is destroyed at the end of the iteration.
        world->sync->outbox = nullptr;
        if (!uploaded || world->sync->syncStatus() != SyncStatus::idle()) {
            state.SkipWithError("the sweep did not upload the file");
            return;
        }
        figures.add(state, seconds, PeakMemory::bytes() - before);
    }
    world->sync->appSettings = nullptr;
    figures.report(state);
    // Kept for main's summary line, which compares it with a 32 MB bound.
    world->sweepGrowth = figures.growth;
}

// Manual time keeps setup outside the timer, such as building the record or a new queue. The
// iteration counts are fixed because each pass moves the full 50 MB.
BENCHMARK(BM_UploadStreamed)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipboardPushInMemory)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlForm)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaunchSweepUpload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

bool startServer(World& w)
{
    w.server.start(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/fake_product_api"),
                   {QStringLiteral("--discard")});
    QByteArray printed;
    QElapsedTimer waited;
    waited.start();
    // Reads the server's output until a "session " line appears, giving up after about 10 s
    // overall or when a 10 s wait brings nothing.
    while (!printed.contains("session ") && waited.elapsed() < 10000 && w.server.waitForReadyRead(10000)) {
        printed += w.server.readAllStandardOutput();
    }
    for (const QByteArray& line : printed.split('\n')) {
        if (line.startsWith("QUILLSHOT_API_URL=")) {
            // The prefix is 18 characters long. A trailing slash is added so that appending
            // "api/quillshot/screenshots" in BM_CurlForm forms a path under it.
            w.api = QUrl(QString::fromLatin1(line.mid(18)) + QLatin1Char('/'));
        } else if (line.startsWith("session ")) {
            // The line has the form "session <token> <account id>". value() yields an empty array
            // for a missing word, so a short line gives an empty token and startServer fails.
            const QList<QByteArray> words = line.split(' ');
            w.vas = QString::fromLatin1(words.value(1));
            w.accountId = QString::fromLatin1(words.value(2));
        }
    }
    // The account id is not checked and may be empty.
    return w.api.isValid() && !w.vas.isEmpty();
}

} // namespace

int main(int argc, char** argv)
{
    // Nothing of the user's: settings, keyring and logs stay in memory or a throw-away folder.
    QTemporaryDir home;
    // These are set before the application is created, so standard locations resolve inside the
    // throw-away folder.
    for (const char* variable : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        qputenv(variable, home.path().toLocal8Bit());
    }
    QCoreApplication app(argc, argv);
    // In-memory stores are installed before the keychain and session below first use them.
    UserDefaults::setStandard(std::make_unique<MemorySettingsStore>());
    SecretStore::setStandard(std::make_unique<MemorySecretStore>());

    World w;
    world = &w;
    if (!startServer(w)) {
        std::fprintf(stderr, "the fake product API did not start\n");
        return 1;
    }
    // The API address is exported before any service is constructed.
    qputenv("QUILLSHOT_API_URL", w.api.toEncoded());
    w.filePath = w.folder.filePath(QStringLiteral("capture.png"));
    {
        QFile file(w.filePath);
        file.open(QIODevice::WriteOnly);
        // Each 1 MiB block is refilled with random words (262,144 of them), so the file does not
        // compress. Fifty blocks make exactly kFileBytes.
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 written = 0; written < kFileBytes; written += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
    }
    const VeldaneAccount account(VeldaneAccountID(w.accountId), QStringLiteral("bench@example.com"));
    // The stored session expires a day ahead, so it stays valid for the whole run.
    KeychainStorage(QStringLiteral("quillshot"))
        .setJSON(StoredSession(w.vas, std::nullopt, QDateTime::currentDateTimeUtc().addDays(1), account,
                               QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                 KeychainStorage::Keys::session());
    w.session = std::make_unique<AccountSessionService>();
    w.session->applyManagerState(VeldaneAccountManager::State::signedIn(account));
    w.device = std::make_unique<DeviceService>();
    w.sync = std::make_unique<SyncService>(*w.session, *w.device);
    w.sync->setSyncEnabled(true);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Printed only when both benchmarks completed, which also rules out dividing by zero.
    if (w.curl > 0 && w.streamed > 0) {
        std::printf("streamed upload %.0f MB/s, curl -F %.0f MB/s: %.2f of curl's throughput\n", w.streamed,
                    w.curl, w.streamed / w.curl);
    }
    if (w.sweepGrowth >= 0) {
        std::printf("a 50 MB file uploaded by a catch-up sweep: peak resident memory (VmHWM) rose by %.1f MB "
                    "(bound 32 MB)\n",
                    double(w.sweepGrowth) / (1024 * 1024));
    }
    // Stops the fake API and waits up to 5 s for it to exit.
    w.server.terminate();
    w.server.waitForFinished(5000);
    return 0;
}
