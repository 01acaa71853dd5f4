#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>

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

private:
    MarkupEditorController() = default;
};
