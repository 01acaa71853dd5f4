/*
 * Holds one editor's document: the original and working images, the annotation store, the zoom and
 * state flags, each set through a setter that signals only on a real change. Zoom comes from
 * openingZoom when the editor opens and from fitToScreen and the step commands afterwards. Saving
 * takes the flattened image down one of four paths: a new copy beside the original, a user-chosen
 * path, a replace that uploads to the cloud before overwriting the local file, or the quit-time
 * keep. Alerts, share targets and save panels go through m_presentation callbacks. The
 * asynchronous work holds a shared_ptr to the model, so the model outlives it.
 */
#include "Views/Markup/MarkupEditorModel.h"

#include "Models/AppSettings.h"
#include "Platform/PngEncoder.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/CloudMappingStore.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileError.h"
#include "Services/FileService.h"
#include "Services/MarkupService.h"
#include "Services/OCRService.h"
#include "Services/QuitImageSave.h"
#include "Services/SavedElsewhere.h"
#include "Services/SyncHandOff.h"
#include "Services/SyncService.h"
#include "Utilities/RectGeometry.h"
#include "Views/Markup/MarkupEditorLayout.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>

namespace {

// Below this the canvas has not been measured yet.
constexpr double kMeasured = 100;
constexpr double kMinimumZoom = MarkupEditorModel::minimumZoom;
// Zooms closer than this count as the same step.
constexpr double kZoomStepTolerance = 0.001;

// Shared pictures stay this long for the program they were handed to.
constexpr qint64 kSharedFileLifetimeSeconds = 24 * 60 * 60;

// Stores the value; true when it differs from what was there, so a signal is due.
template <typename T> bool assign(T& field, const T& value)
{
    // Compares with ==, so for an optional both its emptiness and its value count.
    if (field == value) {
        return false;
    }
    field = value;
    return true;
}

void trackAction(const QString& action)
{
    Analytics::track(QStringLiteral("markup_action"), {{QStringLiteral("action"), action}});
}

QString describe(const std::exception& error)
{
    // An AppError's own description is preferred over the generic what() text.
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        return appError->description();
    }
    return QString::fromUtf8(error.what());
}

QString sharedFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quillshot/share");
}

void pruneSharedFiles(const QString& folder)
{
    // Files whose last modification is more than 86,400 seconds (24 hours) old are deleted. A
    // failed removal is ignored, and symlinks are not listed, so none is removed.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-kSharedFileLifetimeSeconds);
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (entry.lastModified() < before) {
            QFile::remove(entry.absoluteFilePath());
        }
    }
}

} // namespace

std::shared_ptr<MarkupEditorModel> MarkupEditorModel::create(const QImage& originalImage,
                                                             const std::optional<QUrl>& originalFileURL,
                                                             AppSettings& settings, FileService& fileService,
                                                             const std::optional<QString>& cloudId,
                                                             CloudMappingStore* cloudMappingStore,
                                                             std::function<void()> onDismiss)
{
    // The model is always made inside a shared_ptr, which the shared_from_this calls in the async,
    // toast and close paths depend on.
    return std::make_shared<MarkupEditorModel>(Token{}, originalImage, originalFileURL, settings, fileService,
                                               cloudId, cloudMappingStore, std::move(onDismiss));
}

MarkupEditorModel::MarkupEditorModel(Token, const QImage& originalImage,
                                     const std::optional<QUrl>& originalFileURL, AppSettings& settings,
                                     FileService& fileService, const std::optional<QString>& cloudId,
                                     CloudMappingStore* cloudMappingStore, std::function<void()> dismiss)
    : onDismiss(std::move(dismiss))
    , m_originalImage(originalImage)
    , m_originalFileURL(originalFileURL)
    , m_settings(settings)
    , m_fileService(fileService)
    , m_initialCloudId(cloudId)
    , m_cloudMappingStore(cloudMappingStore)
    , m_workingImage(originalImage)
    , m_resolvedCloudId(cloudId)
    , m_presentation(MarkupEditorPresentation::standard())
    , m_schedule([](int milliseconds, std::function<void()> fire) {
        // The timer is parented to the application, not the model. The callbacks scheduled here
        // capture their own shared_ptr to keep the model alive.
        QTimer::singleShot(milliseconds, QCoreApplication::instance(), std::move(fire));
    })
{
    // Without a mapping store, currentCloudId can only come from the id passed in.
    if (m_cloudMappingStore) {
        // The upload finishing while the editor is open makes replacing possible.
        connect(m_cloudMappingStore, &CloudMappingStore::mappingChanged, this,
                &MarkupEditorModel::canReplaceOriginalChanged);
    }
    // Without a sync service nothing is connected, and replaceOriginalObstacle always treats the
    // user as signed out with sync off.
    if (SyncService* sync = m_fileService.syncService) {
        // What stands in the way of a replace, and so the replace command's tooltip, follows the
        // account and the sync switch.
        connect(sync, &SyncService::isSyncEnabledChanged, this,
                &MarkupEditorModel::canReplaceOriginalChanged);
        connect(&sync->accountSession, &AccountSessionService::veldaneAccountIDChanged, this,
                &MarkupEditorModel::canReplaceOriginalChanged);
    }
}

MarkupEditorModel::~MarkupEditorModel() = default;

// ---- Properties ----

void MarkupEditorModel::setWorkingImage(const QImage& image)
{
    // The same picture object, not merely equal pixels: comparing the pixels of a large capture
    // would cost more than the redraw it saves.
    if (image.cacheKey() == m_workingImage.cacheKey()) {
        return;
    }
    m_workingImage = image;
    Q_EMIT workingImageChanged();
}

void MarkupEditorModel::setHasUnsavedChanges(bool changed)
{
    if (assign(m_hasUnsavedChanges, changed)) {
        Q_EMIT hasUnsavedChangesChanged();
    }
}

void MarkupEditorModel::setCanvasRevision(int revision)
{
    if (assign(m_canvasRevision, revision)) {
        Q_EMIT canvasRevisionChanged();
    }
}

void MarkupEditorModel::setResolvedCloudId(const std::optional<QString>& cloudId)
{
    if (assign(m_resolvedCloudId, cloudId)) {
        // The cloud id is one input of replaceOriginalObstacle, so the replace state is signalled
        // as well.
        Q_EMIT resolvedCloudIdChanged();
        Q_EMIT canReplaceOriginalChanged();
    }
}

void MarkupEditorModel::setIsReplacing(bool replacing)
{
    if (assign(m_isReplacing, replacing)) {
        // isReplacing is the first check in replaceObstacle, so replace availability changes with
        // it.
        Q_EMIT isReplacingChanged();
        Q_EMIT canReplaceOriginalChanged();
    }
}

void MarkupEditorModel::setIsExtractingText(bool extracting)
{
    if (assign(m_isExtractingText, extracting)) {
        Q_EMIT isExtractingTextChanged();
    }
}

void MarkupEditorModel::setSelectedAnnotationID(const std::optional<QUuid>& id)
{
    if (assign(m_selectedAnnotationID, id)) {
        Q_EMIT selectedAnnotationIDChanged();
    }
}

void MarkupEditorModel::setOcrToastMessage(const std::optional<QString>& message)
{
    if (assign(m_ocrToastMessage, message)) {
        Q_EMIT ocrToastMessageChanged();
    }
}

void MarkupEditorModel::setZoomLevel(double zoom)
{
    // Exact comparison: setting 0.5 while already at 0.5 emits nothing.
    if (assign(m_zoomLevel, zoom)) {
        Q_EMIT zoomLevelChanged();
    }
}

void MarkupEditorModel::setVisibleCanvasSize(const QSizeF& size)
{
    if (assign(m_visibleCanvasSize, size)) {
        Q_EMIT visibleCanvasSizeChanged();
    }
}

// ---- Derived values ----

std::optional<QString> MarkupEditorModel::currentCloudId() const
{
    // The resolved id wins. Otherwise the store is asked again for the original file's mapping on
    // every call, which lets a finished upload show up without any field changing.
    if (m_resolvedCloudId) {
        return m_resolvedCloudId;
    }
    if (m_originalFileURL && m_cloudMappingStore) {
        return m_cloudMappingStore->cloudId(*m_originalFileURL);
    }
    return std::nullopt;
}

bool MarkupEditorModel::canReplaceOriginal() const
{
    // One rule for the command and its tooltip.
    return !replaceOriginalObstacle();
}

std::optional<QString> MarkupEditorModel::replaceOriginalObstacle() const
{
    SyncService* sync = m_fileService.syncService;
    // Gathers the live state so that replaceObstacle stays a pure rule.
    return replaceObstacle({.replacing = m_isReplacing,
                            .hasSourceFile = m_originalFileURL.has_value(),
                            .hasCloudId = currentCloudId().has_value(),
                            .signedIn = sync && sync->accountSession.isSignedIn(),
                            .syncEnabled = sync && sync->isSyncEnabled()});
}

std::optional<QString> MarkupEditorModel::replaceObstacle(const ReplaceState& state)
{
    // Checks run in order, so the first that applies names the obstacle. For example, a file with
    // a cloud id can be replaced even when signed out, because hasCloudId is checked before
    // signedIn.
    if (state.replacing) {
        return QStringLiteral("Replacing the original…");
    }
    if (!state.hasSourceFile) {
        return QStringLiteral("Only a screenshot saved on this device can be replaced");
    }
    if (state.hasCloudId) {
        return std::nullopt;
    }
    // No upload will come for a user who is signed out or has sync off: waiting would never end.
    if (!state.signedIn) {
        return QStringLiteral("Sign in to replace the original and its cloud copy");
    }
    if (!state.syncEnabled) {
        return QStringLiteral("Turn on cloud sync to replace the original and its cloud copy");
    }
    // Reached only when signed in with sync on and the file has no cloud id yet.
    return QStringLiteral("Waiting for cloud upload to complete before replace is safe…");
}

QImage MarkupEditorModel::flattenedImage() const
{
    // With no annotations, the working image is returned as it is and flattening is skipped.
    if (m_store.annotations().isEmpty()) {
        return m_workingImage;
    }
    return MarkupService::flatten(m_workingImage, m_store.annotations());
}

// ---- Document ----

void MarkupEditorModel::bindStoreImage()
{
    // The store's baseline is the original image, not the possibly cropped working image.
    m_store.setBaselineImage(m_originalImage);
}

void MarkupEditorModel::syncWorkingImageFromStore()
{
    // A null store image leaves the working image unchanged.
    if (m_store.image().isNull()) {
        return;
    }
    setWorkingImage(m_store.image());
}

void MarkupEditorModel::fitToScreen()
{
    const double width = m_workingImage.width();
    const double height = m_workingImage.height();
    if (width <= 0 || height <= 0) {
        return;
    }
    // Example: a canvas of 1000×700 leaves 968×668 inside the margins.
    double available = m_visibleCanvasSize.width() - 2 * MarkupEditorLayout::fitMargin;
    double availableHeight = m_visibleCanvasSize.height() - 2 * MarkupEditorLayout::fitMargin;
    // When either side is under 100, the canvas has not been laid out yet. The editor panel's size
    // less the layout chrome is used instead, if the presentation supplies one.
    if (available < kMeasured || availableHeight < kMeasured) {
        const std::optional<QSizeF> panel =
            m_presentation.editorPanelSize ? m_presentation.editorPanelSize() : std::nullopt;
        if (panel) {
            available = std::max(available, panel->width() - MarkupEditorLayout::chrome.width());
            availableHeight =
                std::max(availableHeight, panel->height() - MarkupEditorLayout::chrome.height());
        }
    }
    // If either side is still 100 or less, the zoom stays as it was. Example: a 2000×1000 image in
    // 968×668 gives min(0.484, 0.668) = 0.484, clamped to between minimumZoom and 1, so fitting
    // never enlarges past actual size.
    if (available > kMeasured && availableHeight > kMeasured) {
        setZoomLevel(std::clamp(std::min(available / width, availableHeight / height), kMinimumZoom, 1.0));
    }
}

double MarkupEditorModel::openingZoom(const QSize& imagePixels, double devicePixelRatio,
                                      const QSizeF& panelSize)
{
    // A device pixel ratio of 2 gives 0.5, one image pixel per screen pixel. A ratio of zero or
    // less falls back to 1.
    const double realSize = devicePixelRatio > 0 ? 1.0 / devicePixelRatio : 1.0;
    const double available = panelSize.width() - MarkupEditorLayout::chrome.width();
    const double availableHeight = panelSize.height() - MarkupEditorLayout::chrome.height();
    // An empty image, or a panel too small to have been measured, opens at real size without
    // fitting.
    if (imagePixels.isEmpty() || available < kMeasured || availableHeight < kMeasured) {
        return realSize;
    }
    const double fit = std::min(available / imagePixels.width(), availableHeight / imagePixels.height());
    // The upper limit is realSize, so the image never opens larger than its real size. With ratio
    // 2, a fit of 0.8 becomes 0.5, while a fit of 0.3 stays 0.3 if that is at least minimumZoom.
    return std::clamp(fit, kMinimumZoom, std::max(realSize, kMinimumZoom));
}

void MarkupEditorModel::zoomIn()
{
    // Takes the first listed step more than 0.001 above the current zoom. From 0.4995, a step of
    // 0.5 is skipped, so a near-miss does not count as a step.
    for (double step : zoomLevels) {
        if (step > m_zoomLevel + kZoomStepTolerance) {
            setZoomLevel(step);
            return;
        }
    }
    // Beyond every listed step, zoom goes to maximumZoom if it is below it.
    if (m_zoomLevel < maximumZoom) {
        setZoomLevel(maximumZoom);
    }
}

void MarkupEditorModel::zoomOut()
{
    // Walks the steps from the end and takes the first one more than 0.001 below the current zoom,
    // then falls back to minimumZoom.
    for (auto step = zoomLevels.rbegin(); step != zoomLevels.rend(); ++step) {
        if (*step < m_zoomLevel - kZoomStepTolerance) {
            setZoomLevel(*step);
            return;
        }
    }
    if (m_zoomLevel > minimumZoom) {
        setZoomLevel(minimumZoom);
    }
}

void MarkupEditorModel::setActualSize()
{
    setZoomLevel(1.0);
}

void MarkupEditorModel::performCrop(const QRectF& rect)
{
    const QRectF bounds(0, 0, m_workingImage.width(), m_workingImage.height());
    // The rectangle is snapped to whole pixels and cut to the image. A selection lying wholly
    // outside the image leaves nothing, and nothing changes.
    const QRectF area = RectGeometry::intersection(RectGeometry::integral(rect), bounds);
    if (area.width() <= 0 || area.height() <= 0) {
        return;
    }
    const QImage cropped = MarkupService::crop(m_workingImage, area);
    if (cropped.isNull()) {
        return;
    }
    // Annotations are shifted by the negated crop origin, e.g. -100, -50 for a crop starting at
    // (100, 50), so they stay over the same pixels of the cropped image.
    m_store.crop(cropped, -area.x(), -area.y(), cropped.size());
    setWorkingImage(cropped);
    setHasUnsavedChanges(true);
    trackAction(QStringLiteral("crop"));
}

// ---- Copy, text and share ----

void MarkupEditorModel::copyToClipboard()
{
    const QImage image = flattenedImage();
    if (image.isNull()) {
        return;
    }
    m_fileService.copyToClipboard(image);
    trackAction(QStringLiteral("copy"));
}

void MarkupEditorModel::extractText()
{
    // Only one extraction runs at a time; the flag is cleared when the task ends.
    if (m_isExtractingText) {
        return;
    }
    // The image is copied before recognition starts, so edits made while it runs do not change
    // what is recognised.
    const QImage image = m_workingImage;
    setIsExtractingText(true);
    // The task is not awaited. The shared_ptr it takes keeps the model alive until it finishes.
    runTextExtraction(shared_from_this(), image);
}

QCoro::Task<> MarkupEditorModel::runTextExtraction(std::shared_ptr<MarkupEditorModel> self, QImage image)
{
    std::optional<QString> text;
    QString failure;
    try {
        // Named: GCC 12 can destroy a temporary built inside the co_await too early.
        QCoro::Task<QString> recognition = OCRService::extractText(image);
        // If recognition throws, text stays empty and failure holds the error's description.
        text = co_await std::move(recognition);
    } catch (const std::exception& error) {
        failure = describe(error);
    }

    // There are three outcomes: an error alert, a no-text alert for empty or whitespace-only text,
    // or the text copied to the clipboard.
    if (!text) {
        self->showOCRError(failure);
    } else if (text->trimmed().isEmpty()) {
        self->showNoTextDetectedAlert();
    } else {
        // As recognized: the spaces and line breaks around it are the user's to keep.
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(*text);
        const int count = OCRService::characterCount(*text);
        // A count of 1 gives "Copied 1 character"; 42 gives "Copied 42 characters".
        self->showOCRToast(QStringLiteral("Copied %1 character%2")
                               .arg(count)
                               .arg(count == 1 ? QString() : QStringLiteral("s")));
    }
    // Reached on each of the three branches, so extraction can be started again.
    self->setIsExtractingText(false);
}

void MarkupEditorModel::showOCRToast(const QString& message)
{
    setOcrToastMessage(message);
    // Only the toast it showed: a newer text keeps its own full time, and a repeat of the same
    // text goes with the first one's timer.
    m_schedule(toastDuration, [self = shared_from_this(), message] {
        if (self->m_ocrToastMessage == message) {
            self->setOcrToastMessage(std::nullopt);
        }
    });
}

void MarkupEditorModel::shareImage()
{
    const QImage image = flattenedImage();
    if (image.isNull()) {
        return;
    }
    using Target = MarkupEditorPresentation::ShareTarget;
    // With no chooser, or when the user picks nothing, no file is written, but the share action is
    // still tracked below.
    const std::optional<Target> target =
        m_presentation.chooseShareTarget ? m_presentation.chooseShareTarget() : std::nullopt;
    if (target) {
        try {
            // Only an AppError from writing is caught here and reported as an alert; the target
            // actions run after the file exists.
            const QUrl fileURL = writeSharedImage(image);
            switch (*target) {
            case Target::openWithDefaultApplication:
                m_presentation.openWithDefaultApplication(fileURL);
                break;
            case Target::showInFileManager:
                m_presentation.showInFileManager(fileURL);
                break;
            case Target::copy:
                m_presentation.copyFile(fileURL, image);
                break;
            }
        } catch (const AppError& error) {
            DiagnosticLog::error(QStringLiteral("[MarkupEditor] share: writing the image failed: ") +
                                 error.description());
            runAlert({MarkupEditorPresentation::Alert::Style::warning,
                      QStringLiteral("Share Failed"),
                      error.description(),
                      {}});
        }
    }
    trackAction(QStringLiteral("share"));
}

QUrl MarkupEditorModel::writeSharedImage(const QImage& image) const
{
    // Other programs read the picture from a file of its own; the folder keeps a day of them.
    const QString folder = sharedFolder();
    pruneSharedFiles(folder);
    // The name comes from the original file when there is one, otherwise from the file service's
    // default base name; the extension is always png.
    const QString baseName =
        m_originalFileURL ? QFileInfo(m_originalFileURL->toLocalFile()).completeBaseName() : QString();
    const QString path = FileService::nextFreePath(
        folder, baseName.isEmpty() ? m_fileService.defaultBaseName() : baseName, QStringLiteral("png"));
    // The file is written as PNG; the JPEG quality setting is passed along with it.
    return QUrl::fromLocalFile(MarkupService::save(image, path, ImageFormat::png, m_settings.jpegQuality()));
}

// ---- Saving ----

bool MarkupEditorModel::saveAsNewCopy()
{
    const QImage image = flattenedImage();
    if (image.isNull()) {
        return false;
    }
    // With no original to sit beside, the save panel is shown instead.
    if (!m_originalFileURL) {
        return saveAs();
    }
    const QString source = m_originalFileURL->toLocalFile();
    // The format the settings ask for is worked out before writing, so the toast can say when a
    // different format was written.
    const ImageFormat asked =
        MarkupService::formatForPath(MarkupService::annotatedCopyPath(source, m_settings.imageFormat()));
    QString path;
    try {
        path = writeAnnotatedCopy(image);
    } catch (const AppError& error) {
        DiagnosticLog::error(QStringLiteral("[MarkupEditor] persist.save: saveAsNewCopy failed: ") +
                             error.description());
        showSaveError(error.description());
        return false;
    }
    // The unsaved flag is cleared only after the write succeeded.
    setHasUnsavedChanges(false);
    const std::optional<QString> note = formatSubstitutionNote(asked, image.size());
    // A substitution note, when there is one, takes the place of the "Saved <name>" toast.
    showOCRToast(note ? *note : QStringLiteral("Saved ") + QFileInfo(path).fileName());
    trackAction(QStringLiteral("save_new_copy"));
    return true;
}

bool MarkupEditorModel::saveAs()
{
    const QImage image = flattenedImage();
    if (image.isNull()) {
        return false;
    }
    // The panel offers a format that holds the image: PNG for one too large for JPEG.
    const QString fileName = m_fileService.defaultBaseName() + QLatin1Char('.') +
                             fileExtension(formatHolding(m_settings.imageFormat(), image.size()));
    const std::optional<QString> chosen = m_presentation.chooseSavePath
                                              ? m_presentation.chooseSavePath(m_settings.savePath(), fileName)
                                              : std::nullopt;
    // A cancelled panel or an empty path writes nothing and returns false.
    if (!chosen || chosen->isEmpty()) {
        return false;
    }
    // A JPEG name typed for an image JPEG can't hold is saved as PNG beside it, as captures are.
    const std::optional<QString> note =
        formatSubstitutionNote(MarkupService::formatForPath(*chosen), image.size());
    // The chosen path may be changed to one whose format can hold an image of this size.
    const QString path = MarkupService::pathHolding(*chosen, image.size());
    try {
        MarkupService::save(image, path, MarkupService::formatForPath(path), m_settings.jpegQuality());
    } catch (const AppError& error) {
        DiagnosticLog::error(QStringLiteral("[MarkupEditor] persist.save: saveAs failed: ") +
                             error.description());
        showSaveError(error.description());
        return false;
    }
    if (note) {
        DiagnosticLog::warn(QStringLiteral("[MarkupEditor] persist.save: ") + *note);
        showOCRToast(*note);
    }
    setHasUnsavedChanges(false);
    trackAction(QStringLiteral("save_as"));
    return true;
}

// ---- Replacing the source ----

void MarkupEditorModel::confirmReplaceOriginal()
{
    // A capture with no source file can only be saved, not replaced.
    if (!m_originalFileURL) {
        saveAs();
        return;
    }
    if (!currentCloudId()) {
        notifyCloudIdMissing();
        return;
    }
    const int answer =
        runAlert({MarkupEditorPresentation::Alert::Style::warning,
                  QStringLiteral("Replace original?"),
                  QStringLiteral(
                      "This will overwrite the original screenshot on this device and in your cloud library. "
                      "Shared links will point at the new image. This can't be undone."),
                  {QStringLiteral("Replace"), QStringLiteral("Cancel")}});
    // Only the first button (Replace) goes ahead. Cancel, or the -1 that comes back when there is
    // no alert runner, does nothing.
    if (answer == 0) {
        replaceOriginal();
    }
}

void MarkupEditorModel::replaceOriginal()
{
    const QImage image = flattenedImage();
    if (image.isNull()) {
        return;
    }
    if (!m_originalFileURL) {
        saveAs();
        return;
    }
    const std::optional<QString> cloudId = currentCloudId();
    if (!cloudId) {
        notifyCloudIdMissing();
        return;
    }
    // PNG whatever the source's name says: the cloud copy is a PNG and the two must match.
    QByteArray data;
    try {
        // An encoding failure is reported with the generic write-failed message instead of the
        // error's own text.
        data = MarkupService::encode(image, ImageFormat::png, m_settings.jpegQuality());
    } catch (const AppError&) {
        showSaveError(FileError(FileError::Code::writeFailed).description());
        return;
    }
    // While set, replaceObstacle reports that a replace is running, so the command is unavailable
    // until runReplace clears it.
    setIsReplacing(true);
    // The id, bytes, path and size are passed by value, so the coroutine does not read the model's
    // fields while it is suspended.
    runReplace(shared_from_this(), *cloudId, data, m_originalFileURL->toLocalFile(), image.width(),
               image.height());
}

QCoro::Task<> MarkupEditorModel::runReplace(std::shared_ptr<MarkupEditorModel> self, QString cloudId,
                                            QByteArray data, QString path, int width, int height)
{
    // The cloud first, so a failed upload leaves the local file as it was. Without a sync engine
    // the cloud copy cannot follow, which the confirmation promised: that is a failed cloud
    // replace too, not a local-only one.
    SyncService* sync = self->m_fileService.syncService;
    bool replaced = false;
    if (sync) {
        try {
            QCoro::Task<bool> upload = sync->replaceScreenshot(cloudId, data, QFileInfo(path).fileName(),
                                                               width, height, QStringLiteral("png"));
            // Only a true result counts as replaced; an exception is logged and leaves replaced
            // false.
            replaced = co_await std::move(upload);
        } catch (const std::exception& error) {
            DiagnosticLog::warn(QStringLiteral("[MarkupEditor] persist.save: cloud replace failed: ") +
                                describe(error));
        }
    }
    if (!replaced) {
        self->showCloudReplaceError();
    } else {
        try {
            // The local file is overwritten only after the cloud copy was replaced.
            MarkupService::write(data, path);
            self->setHasUnsavedChanges(false);
            trackAction(QStringLiteral("replace_original"));
        } catch (const AppError& error) {
            DiagnosticLog::error(
                QStringLiteral("[MarkupEditor] persist.save: replaceOriginal write failed: ") +
                error.description());
            self->showSaveError(error.description());
        }
    }
    self->setIsReplacing(false);
}

// ---- Closing ----

void MarkupEditorModel::close()
{
    // Closing the window may release the window's hold on the model.
    const std::shared_ptr<MarkupEditorModel> keepAlive = shared_from_this();
    // onDismiss runs only when the user agreed to close, or when nothing was unsaved.
    if (confirmClose() && onDismiss) {
        onDismiss();
    }
}

bool MarkupEditorModel::confirmClose()
{
    const std::shared_ptr<MarkupEditorModel> keepAlive = shared_from_this();
    // With nothing unsaved, the close goes ahead without asking.
    if (!m_hasUnsavedChanges) {
        return true;
    }
    const int answer =
        runAlert({MarkupEditorPresentation::Alert::Style::warning,
                  QStringLiteral("Discard changes?"),
                  QStringLiteral("You have unsaved markup changes. Do you want to save before closing?"),
                  {QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel")}});
    // Save (0) closes only if the new copy was written; Discard (1) closes; Cancel, or -1 with no
    // alert runner, keeps the editor open.
    return (answer == 0 && saveAsNewCopy()) || answer == 1;
}

QString MarkupEditorModel::writeAnnotatedCopy(const QImage& image)
{
    // Reached only with an original file URL, which saveAsNewCopy checks before calling.
    const QString path = MarkupService::saveAnnotatedCopy(image, m_originalFileURL->toLocalFile(),
                                                          m_settings.imageFormat(), m_settings.jpegQuality());
    // The written copy is queued for upload when a sync service exists.
    handOffWritten(path, image.size());
    return path;
}

PendingSaves::Finished MarkupEditorModel::handOffWritten(const QString& path, QSize size)
{
    // Without sync there is nothing to upload.
    if (!m_fileService.syncService) {
        return PendingSaves::nothingToDo();
    }
    // Holding the sync engine and the values but not the model; nothing comes back, and a failure
    // stays in the log.
    return SyncHandOff::start(m_fileService.syncService,
                              {QUrl::fromLocalFile(path), rawValue(MarkupService::formatForPath(path)), size,
                               QStringLiteral("annotation")},
                              QStringLiteral("[MarkupEditor]"));
}

bool MarkupEditorModel::keepUnsavedMarkup()
{
    // Nothing unsaved counts as success. The flag prevents a second keep from starting while one
    // is running, and the scope guard clears it on every return.
    if (!m_hasUnsavedChanges || m_keepingAtQuit) {
        return true;
    }
    m_keepingAtQuit = true;
    const auto keeping = qScopeGuard([this] { m_keepingAtQuit = false; });
    const QImage image = flattenedImage();
    if (image.isNull()) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::error,
            QStringLiteral("[MarkupEditor] persist.save: unsaved markup lost at quit: "
                           "the annotated image could not be drawn"));
        return false;
    }
    // Beside the original as Save writes it; without an original there is no source to sit beside
    // and no save panel to ask: the save folder, as a capture. Where that folder can't take it, it
    // goes where a capture would (FileService::saveFolders).
    const std::optional<QString> source =
        m_originalFileURL ? std::optional<QString>(m_originalFileURL->toLocalFile()) : std::nullopt;
    const ImageFormat settingsFormat = m_settings.imageFormat();
    // Beside an original, the annotated-copy name is used. Otherwise the default base name takes
    // the extension of a format that can hold this image's size.
    ImageFileName name = source ? MarkupService::annotatedCopyName(*source, settingsFormat, image.size())
                                : ImageFileName(m_fileService.defaultBaseName(),
                                                fileExtension(formatHolding(settingsFormat, image.size())));
    // The original's folder comes first, else the save folder. FileService::saveFolders supplies
    // the fallbacks after it.
    const QString firstFolder = source ? QFileInfo(*source).absolutePath() : m_settings.savePath();
    const QuitImageSave::Outcome outcome =
        QuitImageSave::run({.image = image,
                            .format = MarkupService::formatForPath(name.fileName()),
                            .jpegQuality = m_settings.jpegQuality(),
                            .pngEncoder = PngEncoder::createForQuit(),
                            .folders = FileService::saveFolders(firstFolder),
                            .name = std::move(name)},
                           QuitImageSave::quitBounds, [&](const QuitImageSave::Outcome& settled) {
                               // The settled outcome is logged here and handed on to sync.
                               settleKeptMarkup(settled, image.size(), firstFolder, source.has_value());
                           });
    // True when the run returned a path.
    return !outcome.path.isEmpty();
}

void MarkupEditorModel::settleKeptMarkup(const QuitImageSave::Outcome& outcome, QSize size,
                                         const QString& firstFolder, bool besideOriginal)
{
    // A failed keep is only logged, and the unsaved flag stays set.
    if (outcome.path.isEmpty()) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::error,
            QStringLiteral("[MarkupEditor] persist.save: keeping unsaved markup at quit failed: ") +
                outcome.failureText());
        return;
    }
    const QString& path = outcome.path;
    // First, and the quit's work from its start: it runs beside the note, a display that goes during
    // the note's wait waits for it too, and the process ends soon after: a copy the upload queue
    // never heard of would not be uploaded.
    const QDeadlineTimer deadline(QuitImageSave::quitBounds.silence);
    // Queued before anything else, so the upload queue knows the file before the process ends.
    const PendingSaves::Finished queued = handOffWritten(path, size);
    const PendingSaves::Job queuing(
        queued, [] {}, deadline);
    // Cleared only after a path came back, so a later close has nothing to ask about.
    setHasUnsavedChanges(false);
    // Logged at once, as the process ends right after. The log hides folders outside the home
    // folder, so the name and where it sits say where to look wherever the original is.
    const QFileInfo saved(path);
    // When the copy landed in a fallback folder, a warning is logged and a SavedElsewhere entry
    // records where it went and which folder was meant.
    if (outcome.elsewhere()) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::warn,
            QStringLiteral("[MarkupEditor] persist.save: unsaved markup kept at quit as "
                           "\"%1\" in \u201c%2\u201d instead: %3")
                .arg(saved.fileName(), saved.path(), outcome.failureText()));
        SavedElsewhere::add({path, firstFolder, outcome.abandonedParts}, QuitImageSave::quitBounds.silence);
    } else {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::info,
            QStringLiteral("[MarkupEditor] persist.save: unsaved markup kept at quit as "
                           "\"%1\" %2")
                .arg(saved.fileName(), besideOriginal ? QStringLiteral("beside its original")
                                                      : QStringLiteral("in the save folder")));
    }
    // Waits for the queued hand-off until the shared deadline.
    SyncHandOff::finishAtQuit(queued, QStringLiteral("[MarkupEditor]"), deadline);
}

// ---- Alerts ----

int MarkupEditorModel::runAlert(const MarkupEditorPresentation::Alert& alert)
{
    // Returns -1 when there is no alert runner; each caller that reads the answer treats -1 as no
    // button chosen.
    return m_presentation.runAlert ? m_presentation.runAlert(alert) : -1;
}

void MarkupEditorModel::showNoTextDetectedAlert()
{
    runAlert({MarkupEditorPresentation::Alert::Style::informational,
              QStringLiteral("No text detected"),
              QStringLiteral("We couldn't find any recognizable text in this screenshot."),
              {QStringLiteral("OK")}});
}

void MarkupEditorModel::showOCRError(const QString& description)
{
    runAlert({MarkupEditorPresentation::Alert::Style::warning,
              QStringLiteral("Text extraction failed"),
              description,
              {QStringLiteral("OK")}});
}

void MarkupEditorModel::showSaveError(const QString& description)
{
    // Passed with no button titles.
    runAlert(
        {MarkupEditorPresentation::Alert::Style::warning, QStringLiteral("Save Failed"), description, {}});
}

void MarkupEditorModel::notifyCloudIdMissing()
{
    runAlert(
        {MarkupEditorPresentation::Alert::Style::informational,
         QStringLiteral("Can't replace yet"),
         QStringLiteral("The screenshot hasn't finished syncing to the cloud. Replace-original needs a cloud "
                        "copy to stay in sync across devices. Try again in a moment, or use Save to disk… to "
                        "write a new local copy."),
         {QStringLiteral("OK")}});
}

void MarkupEditorModel::showCloudReplaceError()
{
    runAlert({MarkupEditorPresentation::Alert::Style::warning,
              QStringLiteral("Cloud replace failed"),
              QStringLiteral("Couldn't update the cloud copy. Your local file wasn't changed. Check your "
                             "connection and try again."),
              {QStringLiteral("OK")}});
}
