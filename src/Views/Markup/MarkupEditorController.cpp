#include "Views/Markup/MarkupEditorController.h"

MarkupEditorController& MarkupEditorController::shared()
{
    static MarkupEditorController* instance = new MarkupEditorController;
    return *instance;
}

void MarkupEditorController::show(const QImage&, const std::optional<QUrl>&, AppSettings&, FileService&,
                                  CloudMappingStore*, const std::optional<QString>&)
{
}
