/*
 * Small builders shared by settings forms and sheets: each creates a widget or layout, styles it
 * with EditorPalette colours and, when given a page or section, adds the result there. Widgets
 * made without a parent are placed by the caller; section puts its group box into the page itself.
 * bindSwitch ties a ToggleSwitch to one AppSettings Boolean through member-function pointers so
 * that each side follows the other.
 */
#include "Views/SettingsForm.h"

#include "Models/AppSettings.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/ToggleSwitch.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace SettingsForm {

QString withoutMnemonic(QString text)
{
    // Worked: "Save & Close" becomes "Save && Close", which Qt shows with a single "&" and no
    // shortcut letter.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QBoxLayout* page(QWidget* form)
{
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    return layout;
}

QFormLayout* section(QBoxLayout* page, const QString& title)
{
    // Made without a parent; adding it to the page's layout below reparents it to the form.
    auto* box = new QGroupBox(withoutMnemonic(title));
    auto* rows = new QFormLayout(box);
    rows->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Labels and fields stay side by side at any width, and fields grow to fill the row.
    rows->setRowWrapPolicy(QFormLayout::DontWrapRows);
    rows->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    page->addWidget(box);
    return rows;
}

QLabel* caption(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    // 85% of the label's own size: a 12 pt body font gives 10.2 pt.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, EditorPalette::chromeSecondaryText());
    label->setPalette(palette);
    return label;
}

QLabel* secondary(const QString& text)
{
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, EditorPalette::chromeSecondaryText());
    label->setPalette(palette);
    return label;
}

QLabel* headline(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QHBoxLayout* buttonRow(QWidget* first, QWidget* second, int spacing)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    // Stretches on both sides keep the pair centred however wide the row is.
    row->addStretch(1);
    row->addWidget(first);
    row->addWidget(second);
    row->addStretch(1);
    return row;
}

void matchHostAppearance(QWidget* dialog)
{
    // A window of its own does not take its parent's palette by itself.
    if (QWidget* host = dialog->parentWidget()) {
        // host->window() gives the top-level window's colours, not those of whichever inner widget
        // is the parent.
        dialog->setPalette(host->window()->palette());
    }
}

QBoxLayout* sheetColumn(QWidget* sheet, int spacing, int padding, int width)
{
    auto* column = new QVBoxLayout(sheet);
    column->setSpacing(spacing);
    column->setContentsMargins(padding, padding, padding, padding);
    // SetFixedSize sizes the sheet to its content, so it cannot be resized by hand.
    column->setSizeConstraint(QLayout::SetFixedSize);
    sheet->setMinimumWidth(width);
    matchHostAppearance(sheet);
    return column;
}

ToggleSwitch* addSwitch(QFormLayout* section, const QString& text)
{
    auto* toggle = new ToggleSwitch(EditorPalette::blue());
    toggle->setAccessibleName(text);
    // Named by its label text, as button names its buttons, so the switch can be found by name.
    toggle->setObjectName(text);
    section->addRow(text, toggle);
    return toggle;
}

QHBoxLayout* trailingRow(const QString& label, QWidget* trailing)
{
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(label));
    row->addStretch(1);
    row->addWidget(trailing);
    return row;
}

QAbstractButton* segment(QButtonGroup* group, const QString& text, int value)
{
    // Built with button, so the segment's "&" is also literal and its object name is its text.
    QPushButton* result = button(text);
    result->setCheckable(true);
    // The chosen segment must stand out; the plain button style barely marks a checked button.
    result->setStyleSheet(
        QStringLiteral("QPushButton { padding: 3px 16px; border: 1px solid %1; background: %2; }"
                       "QPushButton:checked { background: %3; border-color: %3; color: white; }")
            .arg(EditorPalette::chromeControlBorder().name(), EditorPalette::chromeControlFill().name(),
                 EditorPalette::blue().name()));
    // QButtonGroup is exclusive by default, so checking one segment unchecks the rest; value is
    // the id the group reports for this one.
    group->addButton(result, value);
    return result;
}

QPushButton* button(const QString& text)
{
    auto* result = new QPushButton(withoutMnemonic(text));
    result->setObjectName(text);
    return result;
}

void bindSwitch(ToggleSwitch* toggle, AppSettings& settings, bool (AppSettings::*read)() const,
                void (AppSettings::*write)(bool), void (AppSettings::*changed)())
{
    // Set from the stored value before connecting, so this first setChecked writes nothing back.
    toggle->setChecked((settings.*read)());
    QObject::connect(toggle, &QAbstractButton::toggled, &settings,
                     [&settings, write](bool on) { (settings.*write)(on); });
    // A change made elsewhere resets the switch; setting a QAbstractButton to its current state
    // emits no toggled, so the two connections do not loop.
    QObject::connect(&settings, changed, toggle,
                     [toggle, &settings, read] { toggle->setChecked((settings.*read)()); });
}

} // namespace SettingsForm
