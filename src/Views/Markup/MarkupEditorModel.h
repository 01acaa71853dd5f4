#pragma once

#include "Models/AnnotationStore.h"
#include "Services/PendingSaves.h"
#include "Services/QuitImageSave.h"
#include "Views/Markup/MarkupEditorPresentation.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class CloudMappingStore;
class FileService;
class SyncService;

// The state of one open markup editor and what its commands do: the image being annotated with
// its source file and cloud identity, the annotation store, zoom, selection, busy flags and the
// toast; copy, text recognition, share, crop, zoom to fit, saving a copy, Save As, replacing the
// source and its cloud copy, and closing with the unsaved-changes question.
//
// Every property signals only when it really changes (the working image by identity). Every
// export flattens afresh: nothing rendered is kept between commands.
//
// Made with create() and held by shared pointer: a recognition or a replace that is still running
// keeps the model alive until it ends, even when the editor window has closed meanwhile.
// Main thread only.
class MarkupEditorModel : public QObject, public std::enable_shared_from_this<MarkupEditorModel> {
    Q_OBJECT
    Q_PROPERTY(QImage workingImage READ workingImage NOTIFY workingImageChanged)
    Q_PROPERTY(bool hasUnsavedChanges READ hasUnsavedChanges WRITE setHasUnsavedChanges NOTIFY
                   hasUnsavedChangesChanged)
    Q_PROPERTY(int canvasRevision READ canvasRevision WRITE setCanvasRevision NOTIFY canvasRevisionChanged)
    Q_PROPERTY(bool isReplacing READ isReplacing NOTIFY isReplacingChanged)
    Q_PROPERTY(bool isExtractingText READ isExtractingText NOTIFY isExtractingTextChanged)
    Q_PROPERTY(double zoomLevel READ zoomLevel WRITE setZoomLevel NOTIFY zoomLevelChanged)
    Q_PROPERTY(QSizeF visibleCanvasSize READ visibleCanvasSize WRITE setVisibleCanvasSize NOTIFY
                   visibleCanvasSizeChanged)
    Q_PROPERTY(bool canReplaceOriginal READ canReplaceOriginal NOTIFY canReplaceOriginalChanged)

    struct Token {};

public:
    // How long a toast stays, in milliseconds.
    static constexpr int toastDuration = 1600;
    // The zoom buttons' steps, and the limits beyond them.
    static constexpr std::array<double, 8> zoomLevels = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0};
    static constexpr double minimumZoom = 0.05;
    static constexpr double maximumZoom = 4.0;

    // cloudId is the cloud library id known when the editor opens; the file-to-cloud map is asked
    // when there is none.
    static std::shared_ptr<MarkupEditorModel>
    create(const QImage& originalImage, const std::optional<QUrl>& originalFileURL, AppSettings& settings,
           FileService& fileService, const std::optional<QString>& cloudId,
           CloudMappingStore* cloudMappingStore, std::function<void()> onDismiss = {});
    MarkupEditorModel(Token, const QImage& originalImage, const std::optional<QUrl>& originalFileURL,
                      AppSettings& settings, FileService& fileService, const std::optional<QString>& cloudId,
                      CloudMappingStore* cloudMappingStore, std::function<void()> onDismiss);
    ~MarkupEditorModel() override;

    // Closes the editor; the window sets it.
    std::function<void()> onDismiss;

    const QImage& originalImage() const { return m_originalImage; }
    const std::optional<QUrl>& originalFileURL() const { return m_originalFileURL; }
    const std::optional<QString>& initialCloudId() const { return m_initialCloudId; }
    AppSettings& settings() const { return m_settings; }
    FileService& fileService() const { return m_fileService; }
    AnnotationStore& store() { return m_store; }
    const AnnotationStore& store() const { return m_store; }

    // The base image as edited (crops, their undo and redo), without the annotations.
    const QImage& workingImage() const { return m_workingImage; }
    bool hasUnsavedChanges() const { return m_hasUnsavedChanges; }
    void setHasUnsavedChanges(bool changed);
    // Raised after undo and redo so the canvas reloads.
    int canvasRevision() const { return m_canvasRevision; }
    void setCanvasRevision(int revision);
    const std::optional<QString>& resolvedCloudId() const { return m_resolvedCloudId; }
    void setResolvedCloudId(const std::optional<QString>& cloudId);
    bool isReplacing() const { return m_isReplacing; }
    bool isExtractingText() const { return m_isExtractingText; }
    const std::optional<QUuid>& selectedAnnotationID() const { return m_selectedAnnotationID; }
    void setSelectedAnnotationID(const std::optional<QUuid>& id);
    // The toast shown over the canvas while set.
    const std::optional<QString>& ocrToastMessage() const { return m_ocrToastMessage; }
    // Canvas points per image pixel.
    double zoomLevel() const { return m_zoomLevel; }
    void setZoomLevel(double zoom);
    // The canvas's visible area, written by the editor view.
    QSizeF visibleCanvasSize() const { return m_visibleCanvasSize; }
    void setVisibleCanvasSize(const QSizeF& size);

    // The id the cloud knows the source by: the one given, else the map's for the source file.
    std::optional<QString> currentCloudId() const;
    // A source file with a cloud id and no replace running.
    bool canReplaceOriginal() const;
    // Why the source can't be replaced now, in a line for the replace command's tooltip: a replace
    // running, no source file, nobody signed in, sync switched off, or the upload still to come;
    // none when it can be.
    std::optional<QString> replaceOriginalObstacle() const;
    struct ReplaceState {
        bool replacing = false;
        bool hasSourceFile = false;
        bool hasCloudId = false;
        bool signedIn = false;
        bool syncEnabled = false;
    };
    static std::optional<QString> replaceObstacle(const ReplaceState& state);
    // The working image with every annotation drawn in, made afresh; null when rendering fails.
    QImage flattenedImage() const;

    // Gives the store the image the editing starts from; the editor view calls it when shown.
    void bindStoreImage();
    // Takes the store's image after undo or redo (an undone crop) when it is another one.
    void syncWorkingImageFromStore();

    // Zooms so the whole image fits the canvas, never beyond actual size.
    void fitToScreen();
    // The zoom an editor opens at: the image at its real size on a screen of this pixel ratio (one
    // image pixel to one screen pixel), or smaller so it fits a content area of panelSize beside
    // the palette when it would not fit there.
    static double openingZoom(const QSize& imagePixels, double devicePixelRatio, const QSizeF& panelSize);
    // The next step in or out from any zoom, then the limit; zoom is no undo step and no change.
    void zoomIn();
    void zoomOut();
    void setActualSize();
    void copyToClipboard();
    // Reads the text of the working image (not the annotations) onto the clipboard.
    void extractText();
    // Offers the flattened image to open, show in the file manager or copy.
    void shareImage();
    // Crops the image and the annotations to a rectangle in image pixels; one undo step.
    void performCrop(const QRectF& rect);

    // Writes an annotated copy beside the source file (Save As without one); true when written.
    bool saveAsNewCopy();
    // Writes where the save panel says; true when written.
    bool saveAs();
    // Asks, then overwrites the source file and its cloud copy, the cloud first.
    void confirmReplaceOriginal();
    // The Done command: asks about unsaved changes, may save, then closes.
    void close();
    // The unsaved-changes question of every way out of the editor, without closing anything:
    // true when nothing is unsaved, the copy was saved, or the user chose to discard.
    bool confirmClose();
    // The close when nobody can be asked (a termination signal, a logout that allows no
    // question): unsaved markup is written as an annotated copy the way Save writes it, with no
    // alert, toast or panel, and where it went, or why it could not go, is logged. True when
    // nothing is left unsaved.
    bool keepUnsavedMarkup();

    // Tests script the dialogs and the clock.
    void setPresentation(MarkupEditorPresentation presentation) { m_presentation = std::move(presentation); }
    using Schedule = std::function<void(int milliseconds, std::function<void()> fire)>;
    void setSchedule(Schedule schedule) { m_schedule = std::move(schedule); }

Q_SIGNALS:
    void workingImageChanged();
    void hasUnsavedChangesChanged();
    void canvasRevisionChanged();
    void resolvedCloudIdChanged();
    void isReplacingChanged();
    void isExtractingTextChanged();
    void selectedAnnotationIDChanged();
    void ocrToastMessageChanged();
    void zoomLevelChanged();
    void visibleCanvasSizeChanged();
    // Whenever an input of canReplaceOriginal() changes.
    void canReplaceOriginalChanged();

private:
    // Logs where the copy kept at a quit went, and what follows from it.
    void settleKeptMarkup(const QuitImageSave::Outcome& outcome, QSize size, const QString& firstFolder,
                          bool besideOriginal);
    static QCoro::Task<> runTextExtraction(std::shared_ptr<MarkupEditorModel> self, QImage image);
    static QCoro::Task<> runReplace(std::shared_ptr<MarkupEditorModel> self, QString cloudId, QByteArray data,
                                    QString path, int width, int height);
    // Writes the annotated copy beside the source file and hands it to cloud sync; throws AppError.
    QString writeAnnotatedCopy(const QImage& image);
    // Hands a file the editor wrote to cloud sync, when sync is on, without waiting for it.
    PendingSaves::Finished handOffWritten(const QString& path, QSize size);

    void setWorkingImage(const QImage& image);
    void setIsReplacing(bool replacing);
    void setIsExtractingText(bool extracting);
    void setOcrToastMessage(const std::optional<QString>& message);

    void replaceOriginal();
    void showOCRToast(const QString& message);
    void showNoTextDetectedAlert();
    void showOCRError(const QString& description);
    void showSaveError(const QString& description);
    void notifyCloudIdMissing();
    void showCloudReplaceError();
    int runAlert(const MarkupEditorPresentation::Alert& alert);
    QUrl writeSharedImage(const QImage& image) const;

    const QImage m_originalImage;
    const std::optional<QUrl> m_originalFileURL;
    AppSettings& m_settings;
    FileService& m_fileService;
    const std::optional<QString> m_initialCloudId;
    const QPointer<CloudMappingStore> m_cloudMappingStore;

    AnnotationStore m_store;
    QImage m_workingImage;
    bool m_hasUnsavedChanges = false;
    // A copy is being kept at a quit: a rescue that comes meanwhile (the display gone) waits for it.
    bool m_keepingAtQuit = false;
    int m_canvasRevision = 0;
    std::optional<QString> m_resolvedCloudId;
    bool m_isReplacing = false;
    bool m_isExtractingText = false;
    std::optional<QUuid> m_selectedAnnotationID;
    std::optional<QString> m_ocrToastMessage;
    double m_zoomLevel = 0.5;
    QSizeF m_visibleCanvasSize;

    MarkupEditorPresentation m_presentation;
    Schedule m_schedule;
};
