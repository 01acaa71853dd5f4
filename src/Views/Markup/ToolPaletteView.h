#pragma once

#include "Models/LineThickness.h"
#include "Models/MarkupTool.h"
#include "Models/TextFontSize.h"
#include "Views/Markup/EditorPalette.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class PaletteButton;
class QSlider;

// The editor's left sidebar, 156 points wide: tools, the annotation colour (presets, the colour
// panel, the screen eyedropper), stroke thickness, text size, and the text bubble's colour and
// opacity. It owns no values: its owner sets them with setState() and hears each choice through
// onChange, then sets what it decided. Main thread only.
class ToolPaletteView : public QWidget {
    Q_OBJECT
public:
    static constexpr int paletteWidth = 156;

    struct State {
        MarkupTool tool = MarkupTool::pen;
        QColor color;
        LineThickness thickness = LineThickness::medium;
        double fontSize = 24;
        // Absent means automatic: the default opacity and the contrast colour for the text colour.
        std::optional<double> bubbleOpacity;
        std::optional<QColor> bubbleColor;
        bool hasSelectedTextAnnotation = false;
    };

    explicit ToolPaletteView(const std::array<EditorPalette::ColourRef, 8>& presetColors,
                             QWidget* parent = nullptr);

    // A choice of the user: the values as they would be after it.
    std::function<void(const State& state)> onChange;
    // True when a drag of the bubble-opacity slider begins, false when it ends.
    std::function<void(bool began)> onBubbleSliderEdit;

    const State& state() const { return m_state; }
    void setState(const State& state);
    // The bubble section answers only for the text tool or a selected text.
    bool textSectionEnabled() const;

    // The palette's controls, as the user finds them.
    PaletteButton* toolButton(MarkupTool tool) const { return m_toolButtons.at(tool); }
    PaletteButton* colorSwatch(int index) const { return m_colorSwatches.at(index); }
    PaletteButton* bubbleSwatch(int index) const { return m_bubbleSwatches.at(index); }
    PaletteButton* thicknessButton(LineThickness thickness) const { return m_thicknessButtons.at(thickness); }
    PaletteButton* fontSizeButton(TextFontSize size) const { return m_fontSizeButtons.at(size); }
    PaletteButton* autoBadge() const { return m_autoBadge; }
    PaletteButton* customColorChip() const { return m_customColorChip; }
    PaletteButton* customBubbleChip() const { return m_customBubbleChip; }
    PaletteButton* screenColorButton() const { return m_screenColorButton; }
    PaletteButton* bubbleScreenColorButton() const { return m_bubbleScreenColorButton; }
    QSlider* bubbleOpacitySlider() const { return m_bubbleOpacitySlider; }
    QWidget* bubbleSection() const { return m_bubbleSection; }

    // The name a screen reader gives a preset colour; "Color" for any other.
    static QString accessibilityName(const QColor& color);

private:
    void change(const std::function<void(State&)>& edit);
    QWidget* swatchGrid(QList<PaletteButton*>& swatches, bool bubble);
    PaletteButton* eyedropper(const QString& title, bool bubble);
    void refresh();

    QList<QColor> m_presetColors;
    State m_state;
    bool m_refreshing = false;
    std::map<MarkupTool, PaletteButton*> m_toolButtons;
    QList<PaletteButton*> m_colorSwatches;
    QList<PaletteButton*> m_bubbleSwatches;
    std::map<LineThickness, PaletteButton*> m_thicknessButtons;
    std::map<TextFontSize, PaletteButton*> m_fontSizeButtons;
    PaletteButton* m_autoBadge = nullptr;
    PaletteButton* m_customColorChip = nullptr;
    PaletteButton* m_customBubbleChip = nullptr;
    PaletteButton* m_screenColorButton = nullptr;
    PaletteButton* m_bubbleScreenColorButton = nullptr;
    QSlider* m_bubbleOpacitySlider = nullptr;
    QWidget* m_bubbleSection = nullptr;
};
