#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

class AppSettings;
class CloudMappingStore;
class FileService;

// The one markup editor of the process. Main thread only.
class MarkupEditorController : public QObject {
    Q_OBJECT
public:
    static MarkupEditorController& shared();

    // Closes any open editor and opens a new one on the image.
    void show(const QImage& image, const std::optional<QUrl>& fileURL, AppSettings& settings,
              FileService& fileService, CloudMappingStore* cloudMappingStore,
              const std::optional<QString>& cloudId);

    // The open editor's content under its actions bar (tool palette and canvas), which zoom to fit
    // measures before the canvas has a size of its own; none when no editor is open.
    QWidget* currentEditorPanel() const { return m_panel; }

private:
    MarkupEditorController() = default;

    QPointer<QWidget> m_panel;
};
