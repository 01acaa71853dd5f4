/*
 * Keeps each markup tool's raw identifier, display name and icon symbol in one switch, and every
 * public lookup reads its field from there. markupToolFromRawValue scans allMarkupTools comparing
 * raw identifiers, so it can only return tools listed in that array.
 */
#include "Models/MarkupTool.h"

namespace {

// Three Latin-1 literals per tool, turned into QString with fromLatin1 by each lookup.
struct ToolInfo {
    const char* raw;
    const char* name;
    const char* symbol;
};

ToolInfo info(MarkupTool tool) {
    switch (tool) {
    case MarkupTool::select:
        return {"select", "Select", "cursorarrow"};
    case MarkupTool::pen:
        return {"pen", "Pen", "pencil.tip"};
    case MarkupTool::highlighter:
        return {"highlighter", "Highlighter", "highlighter"};
    case MarkupTool::eraser:
        return {"eraser", "Eraser", "eraser"};
    case MarkupTool::arrow:
        return {"arrow", "Arrow", "arrow.up.right"};
    case MarkupTool::rectangle:
        return {"rectangle", "Rectangle", "rectangle"};
    case MarkupTool::ellipse:
        return {"ellipse", "Ellipse", "circle"};
    case MarkupTool::text:
        return {"text", "Text", "textformat"};
    case MarkupTool::blur:
        return {"blur", "Blur", "square.on.square.squareshape.controlhandles"};
    case MarkupTool::crop:
        return {"crop", "Crop", "crop"};
    }
    // A value outside the enum gives empty strings everywhere. No tool's raw value is empty, so
    // such a value never reads back.
    return {"", "", ""};
}

} // namespace

QString rawValue(MarkupTool tool) {
    return QString::fromLatin1(info(tool).raw);
}

std::optional<MarkupTool> markupToolFromRawValue(const QString& raw) {
    for (MarkupTool tool : allMarkupTools) {
        // Case-sensitive: only "pen" names the pen, not "Pen".
        if (raw == rawValue(tool)) {
            return tool;
        }
    }
    return std::nullopt;
}

QString displayName(MarkupTool tool) {
    return QString::fromLatin1(info(tool).name);
}

QString systemImage(MarkupTool tool) {
    return QString::fromLatin1(info(tool).symbol);
}
