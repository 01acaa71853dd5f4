#include "Platform/OptionalLibrary.h"

#include "Platform/PlatformLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct Loaded {
    const void* table = nullptr;
    QString error;
};

// Next to the binary in a build tree (build/src → build/lib/quillshot) as in an installed one
// (bin → lib/quillshot). Only that folder is looked in: no search path, so no other file of the
// same name is ever loaded in its place.
QString libraryFolder()
{
    const QString binary = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    return QFileInfo(binary).absolutePath() + QStringLiteral("/../lib/quillshot");
}

Loaded load(const char* fileName, const char* entryFunction)
{
    Loaded loaded;
    const QString path = QDir::cleanPath(libraryFolder() + QLatin1Char('/') + QLatin1String(fileName));
    void* handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        loaded.error = reason ? QString::fromLocal8Bit(reason) : path + QStringLiteral(": cannot be loaded");
        return loaded;
    }
    using Entry = const void* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, entryFunction));
    if (!entry) {
        loaded.error = path + QStringLiteral(" has no ") + QLatin1String(entryFunction);
        return loaded;
    }
    // The handle stays open for the life of the process: the table points into the library.
    loaded.table = entry();
    return loaded;
}

} // namespace

const void* OptionalLibrary::table(const char* fileName, const char* entryFunction, QString* error)
{
    static std::mutex mutex;
    static std::map<std::string, Loaded> libraries;
    std::unique_lock lock(mutex);
    auto found = libraries.find(fileName);
    if (found == libraries.end()) {
        found = libraries.emplace(fileName, load(fileName, entryFunction)).first;
        if (!found->second.table) {
            const QString message =
                QStringLiteral("Could not load %1: %2").arg(QLatin1String(fileName), found->second.error);
            lock.unlock();
            PlatformLog::warn(message);
            lock.lock();
        }
    }
    if (!found->second.table && error) {
        *error = found->second.error;
    }
    return found->second.table;
}
