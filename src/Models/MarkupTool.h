#pragma once

#include <QString>

#include <array>
#include <optional>

// The editor's tools. The declaration order is the order of the palette's tool grid.
enum class MarkupTool { select, pen, highlighter, eraser, arrow, rectangle, ellipse, text, blur, crop };

inline constexpr std::array<MarkupTool, 10> allMarkupTools = {
    MarkupTool::select, MarkupTool::pen,       MarkupTool::highlighter, MarkupTool::eraser,
    MarkupTool::arrow,  MarkupTool::rectangle, MarkupTool::ellipse,     MarkupTool::text,
    MarkupTool::blur,   MarkupTool::crop};

// The raw value doubles as the tool's identifier.
QString rawValue(MarkupTool tool);
std::optional<MarkupTool> markupToolFromRawValue(const QString& raw);
QString displayName(MarkupTool tool);
// The symbol name the palette maps to an icon.
QString systemImage(MarkupTool tool);
