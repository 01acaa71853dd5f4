#pragma once

#include "Views/Library/LibraryDesktop.h"
#include "Views/Library/LibrarySource.h"

#include <QPointer>
#include <QWidget>

class AppSettings;
class CloudLibraryModel;
class CloudLibraryTiles;
class FileService;
class LibraryGridView;
class LibraryModel;
class LibraryStateMessage;
class LocalLibraryTiles;
class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QWidget;

// The library window's content: a header with the source switch ("On this computer" / "Cloud"),
// a count line and two actions, a divider, then the local grid, the cloud grid or a message
// about the list's state. The cloud list is fetched the first time the Cloud side is shown, and
// then only on Refresh or Try Again. Main thread only.
class LibraryView : public QWidget {
    Q_OBJECT
public:
    LibraryView(LibraryModel& model, CloudLibraryModel& cloudModel, AppSettings& settings,
                FileService& fileService, LibraryDesktop desktop, QWidget* parent = nullptr);

    LibrarySource mode() const { return m_mode; }
    void setMode(LibrarySource mode);
    QString countText() const;

    // What the content area shows now: a grid or a state message.
    QWidget* currentContent() const;
    LibraryGridView* localGrid() const { return m_localGrid; }
    LibraryGridView* cloudGrid() const { return m_cloudGrid; }
    QAbstractButton* sourceButton(LibrarySource source) const;
    QPushButton* primaryButton() const { return m_primaryButton; }
    QPushButton* refreshButton() const { return m_refreshButton; }
    // The spinner under the cloud grid while more pages may come.
    QWidget* moreSpinner() const { return m_moreSpinner; }

    // The tile's context menu, filled with its actions; owned by the caller.
    QMenu* tileMenu(LibrarySource source, int row);
    // What a double click or Enter on the tile does.
    void openTile(LibrarySource source, int row);

    // The local list, read again; also after every saved capture.
    void refreshLocal();
    // The cloud list from its first page, in a task of its own that a switch of side does not
    // stop.
    void reloadCloud();
    // The product web site's library page.
    void openInBrowser();
    void openSaveFolder();

private:
    QWidget* makeHeader();
    QWidget* makeCloudGridPage();
    LibraryStateMessage* addMessage(const QString& symbol, bool spinner, const QString& title,
                                    const QString& detail, const QString& buttonTitle);
    void updateHeader();
    void updateContent();
    void showTileMenu(LibrarySource source, const QPoint& at);

    LibraryModel& m_model;
    CloudLibraryModel& m_cloudModel;
    AppSettings& m_settings;
    FileService& m_fileService;
    LibraryDesktop m_desktop;
    LibrarySource m_mode = LibrarySource::local;

    LocalLibraryTiles* m_localTiles = nullptr;
    CloudLibraryTiles* m_cloudTiles = nullptr;
    QAbstractButton* m_localButton = nullptr;
    QAbstractButton* m_cloudButton = nullptr;
    QLabel* m_countLabel = nullptr;
    QPushButton* m_primaryButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QStackedWidget* m_content = nullptr;
    LibraryGridView* m_localGrid = nullptr;
    LibraryGridView* m_cloudGrid = nullptr;
    QWidget* m_cloudGridPage = nullptr;
    QWidget* m_moreSpinner = nullptr;
    LibraryStateMessage* m_localEmpty = nullptr;
    LibraryStateMessage* m_loading = nullptr;
    LibraryStateMessage* m_signedOut = nullptr;
    LibraryStateMessage* m_unreachable = nullptr;
    LibraryStateMessage* m_cloudEmpty = nullptr;
    LibraryStateMessage* m_syncOff = nullptr;
};
