#pragma once

#include <QString>

class QAbstractButton;
class QBoxLayout;
class QButtonGroup;
class QFormLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QWidget;
class AppSettings;
class QPushButton;
class ToggleSwitch;

// The pieces every settings form is built of: titled sections holding label–control rows,
// switches, segmented pickers and the small secondary notes.
namespace SettingsForm {

// The form's page: sections stacked top to bottom with the standard inset.
QBoxLayout* page(QWidget* form);
// A section with the title (none when empty) and its rows, added to the page.
QFormLayout* section(QBoxLayout* page, const QString& title);
// A note in the caption font and the secondary colour, wrapped.
QLabel* caption(const QString& text);
// Text in the body font and the secondary colour, wrapped and centred: a sheet's explanation.
QLabel* secondary(const QString& text);
// A sheet's title: bold, centred.
QLabel* headline(const QString& text);
// A sheet's two buttons, side by side in the middle of the row.
QHBoxLayout* buttonRow(QWidget* first, QWidget* second, int spacing = -1);
// A dialog over the settings window in the window's colours.
void matchHostAppearance(QWidget* dialog);
// A sheet's column (its colours matched to its host's): the dialog's layout with the spacing, padding and
// width given.
QBoxLayout* sheetColumn(QWidget* sheet, int spacing, int padding, int width);
// A switch in a row of its own, labelled with the text.
ToggleSwitch* addSwitch(QFormLayout* section, const QString& text);
// A row of the label, a flexible space and the trailing widget.
QHBoxLayout* trailingRow(const QString& label, QWidget* trailing);
// A segment of a segmented picker: a checkable button in an exclusive group.
QAbstractButton* segment(QButtonGroup* group, const QString& text, int value);

// The text as a button or section title shows it: an "&" is a letter, not a mnemonic mark.
QString withoutMnemonic(QString text);
// A push button named by its text.
QPushButton* button(const QString& text);
// Keeps the switch and the Boolean setting equal both ways.
void bindSwitch(ToggleSwitch* toggle, AppSettings& settings, bool (AppSettings::*read)() const,
                void (AppSettings::*write)(bool), void (AppSettings::*changed)());

} // namespace SettingsForm
