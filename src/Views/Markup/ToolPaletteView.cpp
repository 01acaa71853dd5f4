/*
 * Builds the markup sidebar and keeps it in step with one State value. Every control's click goes
 * through change(), which copies the current state, applies that control's edit and hands the
 * result to onChange. Only when no onChange is set does the palette adopt the result itself
 * through setState(). setState() stores the state, and refresh() updates every control's
 * selection, the chips, the slider and the bubble section's enabling from it. Callbacks from the
 * colour panel and the eyedropper hold a QPointer, so a palette destroyed before they answer is
 * left alone.
 */
#include "Views/Markup/ToolPaletteView.h"

#include "Services/AnnotationPainter.h"
#include "Views/Markup/MarkupColorPanelCoordinator.h"
#include "Views/Markup/PaletteButton.h"
#include "Views/Markup/ScreenColorSampler.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The opacity slider runs from 0 to 1000, so each step is 0.001 of opacity; a value of 350 means
// 0.35.
constexpr int kOpacitySteps = 1000;

// A small section heading in the secondary chrome text colour; its size is set in pixels.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(10);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, EditorPalette::chromeSecondaryText());
    label->setPalette(palette);
    return label;
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, EditorPalette::chromeDivider());
    line->setPalette(palette);
    return line;
}

// Adds a divider inset 8 on each side, with the given spacing above and below. A spacing of 0 lets
// it sit right under the tools grid.
void addDivider(QVBoxLayout* layout, QWidget* parent, int vertical)
{
    layout->addSpacing(vertical);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(8, 0, 8, 0);
    row->addWidget(divider(parent));
    layout->addLayout(row);
    layout->addSpacing(vertical);
}

} // namespace

ToolPaletteView::ToolPaletteView(const std::array<EditorPalette::ColourRef, 8>& presetColors, QWidget* parent)
    : QWidget(parent)
{
    // The presets are copied before any swatch grid is built, because swatchGrid() reads them.
    for (const QColor& color : presetColors) {
        m_presetColors.append(color);
    }
    // A starting colour that holds until the owner's first setState().
    m_state.color = EditorPalette::defaultColor();
    setObjectName(QStringLiteral("ToolPalette"));
    setFixedWidth(paletteWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, EditorPalette::chromeSidebarBackground());
    setPalette(palette);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Tools, two to a row in the tools' own order.
    auto* tools = new QGridLayout;
    tools->setContentsMargins(8, 8, 8, 8);
    tools->setHorizontalSpacing(8);
    tools->setVerticalSpacing(4);
    // Tools fill the grid row by row, two per row. The tool at index 4 goes to row 2, column 0.
    int index = 0;
    for (MarkupTool tool : allMarkupTools) {
        auto* button = new PaletteButton(PaletteButton::Kind::tool, this);
        button->setSymbol(systemImage(tool));
        button->setToolTip(displayName(tool));
        button->setAccessibleName(displayName(tool));
        // A click only proposes the tool through change(); the button's highlight changes when
        // refresh() runs.
        connect(button, &QAbstractButton::clicked, this,
                [this, tool] { change([tool](State& s) { s.tool = tool; }); });
        tools->addWidget(button, index / 2, index % 2);
        m_toolButtons[tool] = button;
        ++index;
    }
    layout->addLayout(tools);
    addDivider(layout, this, 0);

    // Colour.
    auto* colorSection = new QVBoxLayout;
    colorSection->setContentsMargins(8, 0, 8, 0);
    colorSection->setSpacing(4);
    colorSection->addWidget(caption(QStringLiteral("Color"), this));
    colorSection->addWidget(swatchGrid(m_colorSwatches, false));
    auto* colorRow = new QHBoxLayout;
    colorRow->setSpacing(6);
    m_customColorChip = new PaletteButton(PaletteButton::Kind::colorChip, this);
    m_customColorChip->setToolTip(QStringLiteral("Custom color"));
    m_customColorChip->setAccessibleName(QStringLiteral("Custom color"));
    connect(m_customColorChip, &QAbstractButton::clicked, this, [this] {
        // The panel may answer after this palette is gone; the QPointer turns that answer into a
        // no-op.
        QPointer<ToolPaletteView> self(this);
        MarkupColorPanelCoordinator::shared().present(m_state.color, [self](const QColor& color) {
            if (self) {
                self->change([color](State& s) { s.color = color; });
            }
        });
    });
    // Built through eyedropper(), which leaves the button disabled when screen sampling is
    // unavailable.
    m_screenColorButton = eyedropper(QStringLiteral("Pick screen color"), false);
    colorRow->addWidget(m_customColorChip);
    colorRow->addWidget(m_screenColorButton);
    colorRow->addStretch();
    colorSection->addSpacing(2);
    colorSection->addLayout(colorRow);
    layout->addLayout(colorSection);
    addDivider(layout, this, 6);

    // Thickness.
    auto* sizeSection = new QVBoxLayout;
    sizeSection->setContentsMargins(8, 0, 8, 0);
    sizeSection->setSpacing(4);
    sizeSection->addWidget(caption(QStringLiteral("Size"), this));
    for (LineThickness thickness : allLineThicknesses) {
        auto* button = new PaletteButton(PaletteButton::Kind::thickness, this);
        button->setText(displayName(thickness));
        button->setAccessibleName(displayName(thickness));
        // The sample bar takes the thickness's raw value as its height in points.
        button->setBarHeight(rawValue(thickness));
        connect(button, &QAbstractButton::clicked, this,
                [this, thickness] { change([thickness](State& s) { s.thickness = thickness; }); });
        sizeSection->addWidget(button);
        m_thicknessButtons[thickness] = button;
    }
    layout->addLayout(sizeSection);
    addDivider(layout, this, 6);

    // Text size.
    auto* fontSection = new QVBoxLayout;
    fontSection->setContentsMargins(8, 0, 8, 0);
    fontSection->setSpacing(4);
    fontSection->addWidget(caption(QStringLiteral("Font"), this));
    auto* fontRow = new QHBoxLayout;
    fontRow->setSpacing(3);
    for (TextFontSize size : allTextFontSizes) {
        auto* button = new PaletteButton(PaletteButton::Kind::fontSize, this);
        // The label is the raw size cut to a whole number.
        button->setText(QString::number(qlonglong(rawValue(size))));
        connect(button, &QAbstractButton::clicked, this,
                [this, size] { change([size](State& s) { s.fontSize = rawValue(size); }); });
        fontRow->addWidget(button);
        m_fontSizeButtons[size] = button;
    }
    fontSection->addLayout(fontRow);
    layout->addLayout(fontSection);
    addDivider(layout, this, 6);

    // The text bubble.
    m_bubbleSection = new QWidget(this);
    auto* bubble = new QVBoxLayout(m_bubbleSection);
    bubble->setContentsMargins(8, 0, 8, 0);
    bubble->setSpacing(4);
    auto* header = new QHBoxLayout;
    header->addWidget(caption(QStringLiteral("Bubble"), m_bubbleSection));
    header->addStretch();
    m_autoBadge = new PaletteButton(PaletteButton::Kind::autoBadge, m_bubbleSection);
    m_autoBadge->setText(QStringLiteral("Auto"));
    connect(m_autoBadge, &QAbstractButton::clicked, this, [this] {
        // Clearing both optionals returns the bubble to automatic colour and opacity.
        change([](State& s) {
            s.bubbleColor.reset();
            s.bubbleOpacity.reset();
        });
    });
    header->addWidget(m_autoBadge);
    bubble->addLayout(header);
    bubble->addWidget(swatchGrid(m_bubbleSwatches, true));
    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->setSpacing(6);
    m_customBubbleChip = new PaletteButton(PaletteButton::Kind::colorChip, m_bubbleSection);
    m_customBubbleChip->setToolTip(QStringLiteral("Custom bubble color"));
    m_customBubbleChip->setAccessibleName(QStringLiteral("Custom bubble color"));
    connect(m_customBubbleChip, &QAbstractButton::clicked, this, [this] {
        QPointer<ToolPaletteView> self(this);
        MarkupColorPanelCoordinator::shared().present(
            m_customBubbleChip->color(), [self](const QColor& color) {
                if (self) {
                    self->change([color](State& s) { s.bubbleColor = color; });
                }
            });
    });
    m_bubbleScreenColorButton = eyedropper(QStringLiteral("Pick bubble color from screen"), true);
    bubbleRow->addWidget(m_customBubbleChip);
    bubbleRow->addWidget(m_bubbleScreenColorButton);
    bubbleRow->addStretch();
    bubble->addLayout(bubbleRow);
    m_bubbleOpacitySlider = new QSlider(Qt::Horizontal, m_bubbleSection);
    m_bubbleOpacitySlider->setRange(0, kOpacitySteps);
    m_bubbleOpacitySlider->setToolTip(QStringLiteral("Bubble opacity"));
    m_bubbleOpacitySlider->setAccessibleName(QStringLiteral("Bubble opacity"));
    m_bubbleOpacitySlider->setFocusPolicy(Qt::NoFocus);
    // Press and release are forwarded so the owner can treat one drag as a single edit. Each value
    // change during the drag still reaches change().
    connect(m_bubbleOpacitySlider, &QSlider::sliderPressed, this, [this] {
        if (onBubbleSliderEdit) {
            onBubbleSliderEdit(true);
        }
    });
    connect(m_bubbleOpacitySlider, &QSlider::sliderReleased, this, [this] {
        if (onBubbleSliderEdit) {
            onBubbleSliderEdit(false);
        }
    });
    connect(m_bubbleOpacitySlider, &QSlider::valueChanged, this, [this](int value) {
        // Ignores the setValue() made by refresh(). Without this check, each setState() would feed
        // back a change carrying the slider's rounded opacity and turn automatic opacity into a
        // fixed one.
        if (!m_refreshing) {
            change([value](State& s) { s.bubbleOpacity = double(value) / kOpacitySteps; });
        }
    });
    bubble->addWidget(m_bubbleOpacitySlider);
    layout->addWidget(m_bubbleSection);
    layout->addStretch(1);
    layout->addSpacing(8);

    refresh();
}

QWidget* ToolPaletteView::swatchGrid(QList<PaletteButton*>& swatches, bool bubble)
{
    // Builds one swatch per preset. The bubble flag decides whether a click sets the bubble colour
    // or the annotation colour.
    auto* grid = new QWidget(this);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(6);
    layout->setVerticalSpacing(6);
    for (int index = 0; index < m_presetColors.size(); ++index) {
        const QColor color = m_presetColors[index];
        auto* swatch = new PaletteButton(PaletteButton::Kind::swatch, grid);
        swatch->setColor(color);
        swatch->setAccessibleName(accessibilityName(color));
        connect(swatch, &QAbstractButton::clicked, this, [this, color, bubble] {
            change([color, bubble](State& s) {
                if (bubble) {
                    s.bubbleColor = color;
                } else {
                    s.color = color;
                }
            });
        });
        // Four swatches per row: index 5 goes to row 1, column 1. The stretch on column 4 keeps
        // the swatches packed to the left.
        layout->addWidget(swatch, index / 4, index % 4, Qt::AlignLeft);
        swatches.append(swatch);
    }
    layout->setColumnStretch(4, 1);
    return grid;
}

PaletteButton* ToolPaletteView::eyedropper(const QString& title, bool bubble)
{
    auto* button = new PaletteButton(PaletteButton::Kind::eyedropper, this);
    button->setAccessibleName(title);
    // Where screen sampling is unavailable, the button is disabled, gets an explanatory tooltip
    // and no click handler.
    if (!ScreenColorSampler::isAvailable()) {
        button->setEnabled(false);
        button->setToolTip(title + QStringLiteral(" (needs an X11 session)"));
        return button;
    }
    button->setToolTip(title);
    connect(button, &QAbstractButton::clicked, this, [this, bubble] {
        QPointer<ToolPaletteView> self(this);
        // The sampler calls back only on a pick, so a cancelled sampling leaves the state
        // untouched.
        ScreenColorSampler::sample([self, bubble](const QColor& color) {
            if (!self) {
                return;
            }
            self->change([color, bubble](State& s) {
                if (bubble) {
                    s.bubbleColor = color;
                } else {
                    s.color = color;
                }
            });
        });
    });
    return button;
}

void ToolPaletteView::change(const std::function<void(State&)>& edit)
{
    // The edit runs on a copy, so m_state stays what the owner last set until the owner answers.
    State next = m_state;
    edit(next);
    if (onChange) {
        onChange(next);
    } else {
        setState(next);
    }
}

void ToolPaletteView::setState(const State& state)
{
    m_state = state;
    refresh();
}

bool ToolPaletteView::textSectionEnabled() const
{
    // True for the text tool, or for any tool while a text annotation is selected.
    return m_state.tool == MarkupTool::text || m_state.hasSelectedTextAnnotation;
}

void ToolPaletteView::refresh()
{
    // Stays raised for the whole refresh, so the slider's valueChanged handler can tell these
    // updates from user drags.
    m_refreshing = true;
    for (const auto& [tool, button] : m_toolButtons) {
        button->setSelected(m_state.tool == tool);
    }
    for (PaletteButton* swatch : m_colorSwatches) {
        // A swatch is marked only on an exact QColor match, so a custom colour leaves every swatch
        // unmarked.
        swatch->setSelected(swatch->color() == m_state.color);
    }
    m_customColorChip->setColor(m_state.color);
    for (const auto& [thickness, button] : m_thicknessButtons) {
        button->setSelected(m_state.thickness == thickness);
    }
    for (const auto& [size, button] : m_fontSizeButtons) {
        // fontSize is truncated before comparing: 24.7 marks a preset whose raw value is 24, and a
        // size between presets marks none.
        button->setSelected(std::trunc(m_state.fontSize) == rawValue(size));
    }
    const bool automatic = !m_state.bubbleColor;
    m_autoBadge->setSelected(automatic);
    m_autoBadge->setToolTip(automatic ? QStringLiteral("Bubble color follows the font color (contrast).")
                                      : QStringLiteral("Reset to follow the font color (contrast)."));
    for (PaletteButton* swatch : m_bubbleSwatches) {
        // In automatic mode no bubble swatch is marked, even when the contrast colour equals a
        // preset.
        swatch->setSelected(m_state.bubbleColor && *m_state.bubbleColor == swatch->color());
    }
    // The chip shows the chosen bubble colour, or else the automatic contrast colour for the
    // annotation colour.
    m_customBubbleChip->setColor(
        m_state.bubbleColor.value_or(AnnotationPainter::autoContrast(m_state.color)));
    // An automatic opacity still moves the slider, to the default alpha for the current annotation
    // colour.
    const double opacity = m_state.bubbleOpacity.value_or(AnnotationPainter::defaultAutoAlpha(m_state.color));
    // An opacity of 0.35 becomes slider value 350; lround picks the nearest step.
    m_bubbleOpacitySlider->setValue(int(std::lround(opacity * kOpacitySteps)));
    // The section is re-evaluated on each refresh, so switching tools or selecting text enables or
    // disables it.
    m_bubbleSection->setEnabled(textSectionEnabled());
    m_refreshing = false;
}

QString ToolPaletteView::accessibilityName(const QColor& color)
{
    // The table is indexed by a preset's position in EditorPalette::allColors(), so the two must
    // share order and length.
    static const char* const names[] = {"Red",  "Orange", "Yellow", "Green",
                                        "Blue", "Purple", "White",  "Black"};
    const auto& presets = EditorPalette::allColors();
    for (size_t index = 0; index < presets.size(); ++index) {
        if (presets[index].get() == color) {
            return QString::fromLatin1(names[index]);
        }
    }
    // Returned for a custom colour or any colour that matches no preset exactly.
    return QStringLiteral("Color");
}
