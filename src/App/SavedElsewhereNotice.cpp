/*
 * Builds and shows a one-time notice about captures that the last quit wrote outside their
 * intended folder. The constructor only schedules report for the first turn of the event loop, and
 * only when there are entries. report turns the entries into a title and body through noticeFor,
 * logs the body, then hands it to the notifier, creating the desktop one on first need.
 */
#include "App/SavedElsewhereNotice.h"

#include "Platform/FreedesktopNotifier.h"
#include "Services/DiagnosticLog.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace {

// A folder as the user knows it: the home folder as "~".
QString shown(const QString& folder)
{
    const QString home = QDir::homePath();
    if (folder == home) {
        return QStringLiteral("~");
    }
    // The trailing slash keeps a sibling such as /home/u2 from matching the home /home/u; with
    // that home, /home/u/Pictures becomes ~/Pictures.
    if (folder.startsWith(home + QLatin1Char('/'))) {
        return QStringLiteral("~") + folder.mid(home.size());
    }
    return folder;
}

QString quoted(const QString& text)
{
    return QStringLiteral("\u201c%1\u201d").arg(text);
}

} // namespace

SavedElsewhereNotice::SavedElsewhereNotice(QList<SavedElsewhere::Entry> entries,
                                           std::unique_ptr<DesktopNotifier> notifier, QObject* parent)
    : QObject(parent)
    , m_entries(std::move(entries))
    , m_notifier(std::move(notifier))
{
    if (!m_entries.isEmpty()) {
        QTimer::singleShot(0, this, &SavedElsewhereNotice::report);
    }
}

SavedElsewhereNotice::~SavedElsewhereNotice() = default;

std::optional<SavedElsewhereNotice::Notice>
SavedElsewhereNotice::noticeFor(const QList<SavedElsewhere::Entry>& entries)
{
    if (entries.isEmpty()) {
        return std::nullopt;
    }
    QStringList folders;
    for (const SavedElsewhere::Entry& entry : entries) {
        // Folders are compared after they are shortened and quoted, so several entries in one
        // folder add it once, in first-seen order.
        const QString folder = quoted(shown(QFileInfo(entry.path).path()));
        if (!folders.contains(folder)) {
            folders.append(folder);
        }
    }
    // Three folders A, B and C read as "A, B and C"; two read as "A and B".
    const QString where = folders.size() == 1
                              ? folders.first()
                              : folders.mid(0, folders.size() - 1).join(QStringLiteral(", ")) +
                                    QStringLiteral(" and ") + folders.last();
    const SavedElsewhere::Entry& first = entries.first();
    // A single entry names its file and intended folder; several give only their count and where
    // they are.
    const QString body =
        entries.size() == 1
            ? QStringLiteral("When Quillshot last quit, %1 could not go into %2. It is in %3.")
                  .arg(quoted(QFileInfo(first.path).fileName()), quoted(shown(first.intendedFolder)), where)
            : QStringLiteral("When Quillshot last quit, %1 captures could not go into their folder. They are "
                             "in %2.")
                  .arg(entries.size())
                  .arg(where);
    return Notice{QStringLiteral("Saved in another folder"), body};
}

void SavedElsewhereNotice::report()
{
    const std::optional<Notice> notice = noticeFor(m_entries);
    if (!notice) {
        return;
    }
    DiagnosticLog::info(QStringLiteral("[App] ") + notice->body);
    // Made only now: a start with nothing to tell touches no session bus for it.
    if (!m_notifier) {
        m_notifier = std::make_unique<FreedesktopNotifier>();
    }
    m_notifier->show(QStringLiteral("quillshot.saved_elsewhere"), notice->title, notice->body);
}
