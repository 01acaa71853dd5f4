/*
 * Assembles the library window: a header with the local/cloud source picker, a count, a primary
 * action and a refresh button, above a stacked content area that holds both grids and every state
 * message. updateContent chooses the page and updateHeader sets the header text; both rerun
 * whenever either model, the mode or the sync setting changes. Opening a tile or its context menu
 * builds a short-lived LibraryCell or CloudLibraryCell for that row and lets it act. The grids'
 * tile-shown hooks queue thumbnail requests and, on the cloud side, the loading of further pages.
 */
#include "Views/Library/LibraryView.h"

#include "App/AppNotifications.h"
#include "App/LaunchTrace.h"
#include "Models/AppSettings.h"
#include "Models/CloudLibraryModel.h"
#include "Models/LibraryModel.h"
#include "Platform/SymbolImage.h"
#include "Services/Analytics.h"
#include "Services/SyncService.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"
#include "VeldaneAccount/Internal/ActivitySpinner.h"
#include "Views/Library/CloudLibraryCell.h"
#include "Views/Library/CloudLibraryTiles.h"
#include "Views/Library/LibraryCell.h"
#include "Views/Library/LibraryGridView.h"
#include "Views/Library/LibraryStateMessage.h"
#include "Views/Library/LibraryTileDelegate.h"
#include "Views/Library/LocalLibraryTiles.h"
#include "Views/Markup/EditorPalette.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The mode names sent with analytics events.
QString rawValue(LibrarySource source)
{
    return source == LibrarySource::cloud ? QStringLiteral("cloud") : QStringLiteral("local");
}

QString css(const QColor& colour)
{
    return colour.name(QColor::HexRgb);
}

QIcon symbolIcon(const QString& name, qreal ratio)
{
    // Icons are 16-pixel pixmaps in the primary text colour, drawn at the given device pixel
    // ratio.
    return QIcon(SymbolImage::pixmap(name, 16, EditorPalette::chromePrimaryText(), ratio));
}

// Two joined buttons, the checked one highlighted.
QString sourcePickerStyle()
{
    // The arguments fill %1 to %5 in order: control fill, control border, text colour, selection
    // fill and selection border. The cloud button drops its left border, so the two buttons share
    // one dividing line.
    return QStringLiteral(
               "QPushButton { background: %1; color: %3; border: 1px solid %2; padding: 4px 14px; }"
               "QPushButton:checked { background: %4; border-color: %5; }"
               "QPushButton#localSource { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
               "QPushButton#cloudSource { border-top-right-radius: 6px; border-bottom-right-radius: 6px; "
               "border-left: none; }")
        .arg(css(EditorPalette::chromeControlFill()), css(EditorPalette::chromeControlBorder()),
             css(EditorPalette::chromePrimaryText()), css(EditorPalette::chromeSelectionFill()),
             css(EditorPalette::chromeSelectionBorder()));
}

} // namespace

LibraryView::LibraryView(LibraryModel& model, CloudLibraryModel& cloudModel, AppSettings& settings,
                         FileService& fileService, LibraryDesktop desktop, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_cloudModel(cloudModel)
    , m_settings(settings)
    , m_fileService(fileService)
    , m_desktop(std::move(desktop))
{
    setObjectName(QStringLiteral("LibraryView"));
    setMinimumSize(640, 420);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, EditorPalette::chromeBackground());
    setPalette(colours);
    // Fills the window with the chrome background; the grids and their viewports draw no
    // background, so this colour shows behind the tiles.
    setAutoFillBackground(true);

    // Both tile models are children of the view, so they live exactly as long as it does.
    m_localTiles = new LocalLibraryTiles(m_model, this);
    m_cloudTiles = new CloudLibraryTiles(m_cloudModel, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(EditorPalette::chromeDivider())));
    column->addWidget(divider);

    // Every page the view can show is added to this stack here; updateContent only switches
    // between them.
    m_content = new QStackedWidget(this);
    column->addWidget(m_content, 1);

    m_localGrid = new LibraryGridView(m_content);
    m_localGrid->setObjectName(QStringLiteral("localGrid"));
    m_localGrid->setModel(m_localTiles);
    m_content->addWidget(m_localGrid);
    m_content->addWidget(makeCloudGridPage());

    m_localEmpty =
        addMessage(QStringLiteral("image-x-generic-symbolic"), false,
                   QStringLiteral("No screenshots on this computer yet"),
                   QStringLiteral("Captures you take are saved to your save folder and show up here."),
                   QStringLiteral("Open Save Folder"));
    connect(m_localEmpty, &LibraryStateMessage::buttonClicked, this, &LibraryView::openSaveFolder);
    // The loading page has a spinner and no symbol, detail or button.
    m_loading = addMessage({}, true, QStringLiteral("Loading your cloud library…"), {}, {});
    m_signedOut = addMessage(QStringLiteral("avatar-default-symbolic"), false,
                             QStringLiteral("Sign in to see your cloud library"),
                             QStringLiteral("Your synced screenshots appear here once you're signed in."),
                             QStringLiteral("Sign In"));
    // signIn is a std::function member rather than a slot, so a lambda calls it when the button is
    // clicked.
    connect(m_signedOut, &LibraryStateMessage::buttonClicked, this, [this] { m_desktop.signIn(); });
    m_unreachable =
        addMessage(QStringLiteral("network-offline-symbolic"), false,
                   QStringLiteral("Couldn't reach your cloud library"),
                   QStringLiteral("Check your connection and try again."), QStringLiteral("Try Again"));
    connect(m_unreachable, &LibraryStateMessage::buttonClicked, this, &LibraryView::reloadCloud);
    m_cloudEmpty = addMessage(QStringLiteral("weather-overcast-symbolic"), false,
                              QStringLiteral("Your cloud library is empty"),
                              QStringLiteral("Screenshots you capture will sync here."), {});
    m_syncOff = addMessage(
        QStringLiteral("cloud-disabled-symbolic"), false, QStringLiteral("Cloud sync is off"),
        QStringLiteral("Turn on cloud sync to back up your screenshots and see them on every device."),
        QStringLiteral("Turn On Cloud Sync"));
    // The button only turns sync on; the isSyncEnabledChanged connection below then replaces this
    // page.
    connect(m_syncOff, &LibraryStateMessage::buttonClicked, this,
            [this] { m_cloudModel.syncService().setSyncEnabled(true); });

    // Tiles ask for their pictures, and the last cloud tiles for the next page, as they are drawn;
    // the work starts once the painting is over.
    m_localGrid->tileDelegate()->setTileShown([tiles = QPointer(m_localTiles)](const QModelIndex& index) {
        // The QPointer lets the queued call find the tile model gone and do nothing. The
        // persistent index follows its row through inserts and becomes invalid if the row is
        // removed or the model is reset, so a stale request is dropped.
        QMetaObject::invokeMethod(
            tiles,
            [tiles, shown = QPersistentModelIndex(index)] {
                if (tiles && shown.isValid()) {
                    tiles->requestThumbnail(shown.row());
                }
            },
            Qt::QueuedConnection);
    });
    // The view is the context object, so a queued call still waiting when the view is destroyed is
    // dropped; the cloud tiles are the view's children and go with it.
    m_cloudGrid->tileDelegate()->setTileShown([this](const QModelIndex& index) {
        QMetaObject::invokeMethod(
            this,
            [this, shown = QPersistentModelIndex(index)] {
                if (!shown.isValid()) {
                    return;
                }
                m_cloudTiles->requestThumbnail(shown.row());
                // Passes the drawn tile's item, so the model can judge whether a further page is
                // due.
                m_cloudModel.loadMoreIfNeeded(m_cloudTiles->item(shown.row()));
            },
            Qt::QueuedConnection);
    });

    // Both grids are wired the same way; the captured source tells each handler which tiles model
    // and cell type the row belongs to.
    for (auto [grid, source] :
         {std::pair(m_localGrid, LibrarySource::local), std::pair(m_cloudGrid, LibrarySource::cloud)}) {
        connect(grid, &QAbstractItemView::activated, this,
                [this, source](const QModelIndex& index) { openTile(source, index.row()); });
        connect(grid, &QWidget::customContextMenuRequested, this,
                [this, source](const QPoint& at) { showTileMenu(source, at); });
    }

    // A finished capture refreshes the local list, whichever side is shown.
    connect(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted, this,
            &LibraryView::refreshLocal);
    connect(&m_model, &LibraryModel::itemsChanged, this, [this] {
        updateHeader();
        updateContent();
    });
    // The header count, the content page and the more-spinner all depend on the cloud items, the
    // load state and whether more can load, so each of these signals updates both header and
    // content.
    for (auto changed : {&CloudLibraryModel::itemsChanged, &CloudLibraryModel::stateChanged,
                         &CloudLibraryModel::canLoadMoreChanged}) {
        connect(&m_cloudModel, changed, this, [this] {
            updateHeader();
            updateContent();
        });
    }
    // Turning sync on, here or in the settings, changes the empty library's message at once.
    connect(&m_cloudModel.syncService(), &SyncService::isSyncEnabledChanged, this,
            &LibraryView::updateContent);

    // Sets the first count, labels and page before the window is shown.
    updateHeader();
    updateContent();
}

QWidget* LibraryView::makeHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);

    auto* picker = new QWidget(header);
    picker->setObjectName(QStringLiteral("sourcePicker"));
    picker->setAccessibleName(QStringLiteral("Library source"));
    picker->setStyleSheet(sourcePickerStyle());
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    // The exclusive group keeps just one source checked when the user clicks.
    group->setExclusive(true);
    auto* local = new QPushButton(QStringLiteral("On this computer"), picker);
    local->setObjectName(QStringLiteral("localSource"));
    auto* cloud = new QPushButton(QStringLiteral("Cloud"), picker);
    cloud->setObjectName(QStringLiteral("cloudSource"));
    for (QPushButton* button : {local, cloud}) {
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        group->addButton(button);
        segments->addWidget(button);
    }
    local->setChecked(true);
    m_localButton = local;
    m_cloudButton = cloud;
    connect(local, &QPushButton::clicked, this, [this] { setMode(LibrarySource::local); });
    connect(cloud, &QPushButton::clicked, this, [this] { setMode(LibrarySource::cloud); });
    row->addWidget(picker, 0, Qt::AlignVCenter);

    m_countLabel = new QLabel(header);
    m_countLabel->setObjectName(QStringLiteral("countLabel"));
    m_countLabel->setStyleSheet(QStringLiteral("color: %1;").arg(css(EditorPalette::chromeSecondaryText())));
    row->addWidget(m_countLabel, 0, Qt::AlignVCenter);
    row->addStretch(1);

    m_primaryButton = new QPushButton(header);
    m_primaryButton->setObjectName(QStringLiteral("primaryButton"));
    // One button with two actions; updateHeader swaps its text and icon to match the mode it acts
    // on.
    connect(m_primaryButton, &QPushButton::clicked, this, [this] {
        if (m_mode == LibrarySource::cloud) {
            openInBrowser();
        } else {
            openSaveFolder();
        }
    });
    m_refreshButton = new QPushButton(QStringLiteral("Refresh"), header);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setIcon(symbolIcon(QStringLiteral("view-refresh-symbolic"), devicePixelRatioF()));
    connect(m_refreshButton, &QPushButton::clicked, this, [this] {
        if (m_mode == LibrarySource::cloud) {
            reloadCloud();
        } else {
            refreshLocal();
        }
    });
    row->addWidget(m_primaryButton, 0, Qt::AlignVCenter);
    row->addWidget(m_refreshButton, 0, Qt::AlignVCenter);
    return header;
}

QWidget* LibraryView::makeCloudGridPage()
{
    m_cloudGridPage = new QWidget(m_content);
    auto* column = new QVBoxLayout(m_cloudGridPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_cloudGrid = new LibraryGridView(m_cloudGridPage);
    m_cloudGrid->setObjectName(QStringLiteral("cloudGrid"));
    m_cloudGrid->setModel(m_cloudTiles);
    column->addWidget(m_cloudGrid, 1);
    // Its visibility follows canLoadMore, set in updateContent.
    m_moreSpinner = new ActivitySpinner(EditorPalette::chromeSecondaryText(), 16, m_cloudGridPage);
    m_moreSpinner->setObjectName(QStringLiteral("moreSpinner"));
    column->addWidget(m_moreSpinner, 0, Qt::AlignHCenter);
    column->addSpacing(16);
    return m_cloudGridPage;
}

LibraryStateMessage* LibraryView::addMessage(const QString& symbol, bool spinner, const QString& title,
                                             const QString& detail, const QString& buttonTitle)
{
    // Each message becomes a page of the stack, which owns it.
    auto* message = new LibraryStateMessage({.symbol = symbol,
                                             .showsSpinner = spinner,
                                             .title = title,
                                             .detail = detail,
                                             .buttonTitle = buttonTitle},
                                            m_content);
    m_content->addWidget(message);
    return message;
}

void LibraryView::setMode(LibrarySource mode)
{
    (mode == LibrarySource::cloud ? m_cloudButton : m_localButton)->setChecked(true);
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    Analytics::track(QStringLiteral("library_mode_changed"),
                     {{QStringLiteral("platform"), PlatformInfo::platformName()},
                      {QStringLiteral("mode"), rawValue(mode)}});
    // Fetched the first time the Cloud side is shown; going back to this computer meanwhile
    // does not stop it.
    if (mode == LibrarySource::cloud && m_cloudModel.state() == CloudLibraryModel::LoadState::idle) {
        reloadCloud();
    }
    updateHeader();
    updateContent();
}

QString LibraryView::countText() const
{
    if (m_mode == LibrarySource::local) {
        const qsizetype count = m_model.items().size();
        return count == 1 ? QStringLiteral("1 screenshot on this computer")
                          : QStringLiteral("%1 screenshots on this computer").arg(count);
    }
    // Until the cloud list has loaded there is nothing to count, so the label stays empty.
    if (m_cloudModel.state() != CloudLibraryModel::LoadState::loaded) {
        return {};
    }
    const qsizetype count = m_cloudModel.items().size();
    if (count == 1) {
        return QStringLiteral("1 in your cloud library");
    }
    // A trailing + means further pages remain: 50 items with more to load reads "50+ in your cloud
    // library". A single item gets no + even then.
    return QString::number(count) + (m_cloudModel.canLoadMore() ? QStringLiteral("+") : QString()) +
           QStringLiteral(" in your cloud library");
}

QWidget* LibraryView::currentContent() const
{
    // The cloud page wraps its grid together with the spinner; callers get the grid itself, just
    // as they get the grid on the local side.
    return m_content->currentWidget() == m_cloudGridPage ? m_cloudGrid : m_content->currentWidget();
}

QAbstractButton* LibraryView::sourceButton(LibrarySource source) const
{
    return source == LibrarySource::cloud ? m_cloudButton : m_localButton;
}

void LibraryView::updateHeader()
{
    const QString count = countText();
    // The trace logs only changes, so repeated updates with the same count add no lines.
    if (count != m_countLabel->text() && LaunchTrace::isEnabled()) {
        LaunchTrace::line(QStringLiteral("library count: ") + count);
    }
    m_countLabel->setText(count);
    const bool cloud = m_mode == LibrarySource::cloud;
    m_primaryButton->setText(cloud ? QStringLiteral("Open in Browser") : QStringLiteral("Open Folder"));
    m_primaryButton->setIcon(
        symbolIcon(cloud ? QStringLiteral("web-browser-symbolic") : QStringLiteral("folder-symbolic"),
                   devicePixelRatioF()));
}

void LibraryView::updateContent()
{
    if (m_mode == LibrarySource::local) {
        // The local side has two pages: the grid, or the empty message when there are no items.
        m_content->setCurrentWidget(m_model.items().isEmpty() ? static_cast<QWidget*>(m_localEmpty)
                                                              : m_localGrid);
        return;
    }
    using State = CloudLibraryModel::LoadState;
    // Both idle and loading keep the loading page.
    QWidget* shown = m_loading;
    switch (m_cloudModel.state()) {
    case State::idle:
    case State::loading:
        break;
    case State::loaded:
        if (!m_cloudModel.items().isEmpty()) {
            shown = m_cloudGridPage;
        } else {
            // An empty loaded library gets a different page depending on sync: with sync on it is
            // simply empty, and with sync off the page offers to turn sync on.
            shown = m_cloudModel.syncService().isSyncEnabled() ? m_cloudEmpty : m_syncOff;
        }
        break;
    case State::signedOut:
        shown = m_signedOut;
        break;
    case State::failed:
        shown = m_unreachable;
        break;
    }
    // The spinner's visibility is set in every cloud state, though it can only be seen on the grid
    // page.
    m_moreSpinner->setVisible(m_cloudModel.canLoadMore());
    m_content->setCurrentWidget(shown);
}

QMenu* LibraryView::tileMenu(LibrarySource source, int row)
{
    auto* menu = new QMenu(this);
    if (source == LibrarySource::local) {
        // A row outside the model gives an empty menu.
        if (row >= 0 && row < m_localTiles->rowCount()) {
            LibraryCell(m_localTiles->item(row), m_settings, m_fileService, m_desktop).addActions(*menu);
        }
    } else if (row >= 0 && row < m_cloudTiles->rowCount()) {
        CloudLibraryCell(m_cloudTiles->item(row), m_cloudModel, m_settings, m_fileService, m_desktop,
                         window())
            .addActions(*menu);
    }
    return menu;
}

void LibraryView::openTile(LibrarySource source, int row)
{
    if (source == LibrarySource::local) {
        if (row >= 0 && row < m_localTiles->rowCount()) {
            // The same row check as in the menu stops an out-of-range activation from reaching
            // past the list.
            LibraryCell(m_localTiles->item(row), m_settings, m_fileService, m_desktop).open();
        }
    } else if (row >= 0 && row < m_cloudTiles->rowCount()) {
        CloudLibraryCell(m_cloudTiles->item(row), m_cloudModel, m_settings, m_fileService, m_desktop,
                         window())
            .open();
    }
}

void LibraryView::showTileMenu(LibrarySource source, const QPoint& at)
{
    LibraryGridView* grid = source == LibrarySource::cloud ? m_cloudGrid : m_localGrid;
    const QModelIndex index = grid->indexAt(at);
    // A right-click on empty grid space shows no menu.
    if (!index.isValid()) {
        return;
    }
    QMenu* menu = tileMenu(source, index.row());
    // popup returns at once and nothing else keeps the menu, so it deletes itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The click point is in viewport coordinates, so it is mapped to the screen through the
    // viewport, not the grid.
    menu->popup(grid->viewport()->mapToGlobal(at));
}

void LibraryView::refreshLocal()
{
    m_model.refresh();
}

void LibraryView::reloadCloud()
{
    m_cloudModel.reload();
}

void LibraryView::openInBrowser()
{
    // Resolving an absolute path replaces any path on the product website while keeping its scheme
    // and host.
    const QUrl page = ServiceEndpoints::productWebsite().resolved(QUrl(QStringLiteral("/dashboard/library")));
    // Without a usable host nothing opens and no analytics event is sent.
    if (!page.isValid() || page.host().isEmpty()) {
        return;
    }
    m_desktop.open(page);
    Analytics::track(QStringLiteral("library_opened"),
                     {{QStringLiteral("platform"), PlatformInfo::platformName()},
                      {QStringLiteral("trigger"), QStringLiteral("cloud_open_in_browser")}});
}

void LibraryView::openSaveFolder()
{
    // Opens the save folder through the same desktop hook used for files and web pages.
    m_desktop.open(m_settings.savePathURL());
}
