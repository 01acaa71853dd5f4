/*
 * Builds the Hotkeys pane, with one ShortcutRecorder per global shortcut and a caption under each
 * one that shows its refusal message. Fixed text describing the mode picker's digit keys follows
 * the recorders. recorder() creates each recorder with the shortcut registrar from the view's
 * services and gives it label() as its labelOf function. label() also titles each row, and both
 * match shortcuts by the names GlobalShortcut reports.
 */
#include "Views/HotkeysSettingsForm.h"

#include "Models/GlobalShortcut.h"
#include "Views/SettingsForm.h"
#include "Views/SettingsView.h"
#include "Views/ShortcutRecorder.h"

#include <QBoxLayout>
#include <QFormLayout>
#include <QLabel>

HotkeysSettingsForm::HotkeysSettingsForm(SettingsView& view, QWidget* parent)
    : QWidget(parent)
    , m_view(view)
{
    QBoxLayout* page = SettingsForm::page(this);
    // The names are read once and used as keys for both the recorder and its row label.
    const QString capture = GlobalShortcut::captureMain().name;
    const QString region = GlobalShortcut::recordRegion().name;
    const QString fullscreen = GlobalShortcut::recordFullscreen().name;

    QFormLayout* screenshot = SettingsForm::section(page, QStringLiteral("Screenshot Hotkey"));
    // Adds the recorder row and then a caption row for its message. The caption's object name is
    // the shortcut name followed by "Message".
    const auto addRecorderRow = [this](QFormLayout* section, const QString& name) {
        ShortcutRecorder* keys = recorder(name);
        section->addRow(SettingsForm::trailingRow(label(name), keys));
        // The refusal shows under its recorder until the next chord is stored; keys another program
        // took before the pane opened show from the start.
        QLabel* message = SettingsForm::caption(keys->message());
        message->setObjectName(name + QStringLiteral("Message"));
        // The caption starts hidden when the recorder has no message, so an empty row does not
        // take space.
        message->setVisible(!keys->message().isEmpty());
        connect(keys, &ShortcutRecorder::messageChanged, message, [message](const QString& text) {
            message->setText(text);
            // The caption is hidden again as soon as the message becomes empty, so it shows only
            // while there is text.
            message->setVisible(!text.isEmpty());
        });
        section->addRow(message);
    };
    addRecorderRow(screenshot, capture);

    QFormLayout* recording = SettingsForm::section(page, QStringLiteral("Recording Hotkeys"));
    addRecorderRow(recording, region);
    addRecorderRow(recording, fullscreen);
    recording->addRow(SettingsForm::caption(
        QStringLiteral("Pressing a recording hotkey while a recording is in progress stops it.")));

    QFormLayout* picker = SettingsForm::section(page, QString());
    picker->addRow(
        SettingsForm::caption(QStringLiteral("Press the screenshot hotkey to open the mode picker, then "
                                             "press 1-6 to choose a capture or recording mode.")));
    auto* modes = new QVBoxLayout;
    modes->setSpacing(4);
    // The six lines are fixed text; nothing here ties them to the picker's actual key handling.
    for (const char* line : {"1 - Region", "2 - Scroll", "3 - Window", "4 - Everything (Fullscreen)",
                             "5 - Record Region", "6 - Record Fullscreen"}) {
        modes->addWidget(SettingsForm::caption(QLatin1String(line)));
    }
    picker->addRow(modes);

    SettingsForm::section(page, QString())
        ->addRow(SettingsForm::caption(
            QStringLiteral("These shortcuts work globally, even when Quillshot is in the background.")));
    page->addStretch(1);
}

QString HotkeysSettingsForm::label(const QString& name)
{
    if (name == GlobalShortcut::captureMain().name) {
        return QStringLiteral("Screenshot Hotkey");
    }
    if (name == GlobalShortcut::recordRegion().name) {
        return QStringLiteral("Record Region");
    }
    if (name == GlobalShortcut::recordFullscreen().name) {
        return QStringLiteral("Record Fullscreen");
    }
    // A name that matches none of the three shortcuts is returned unchanged as its own label.
    return name;
}

ShortcutRecorder* HotkeysSettingsForm::recorder(const QString& name)
{
    // Each call creates a new recorder bound to the registrar and the given name. The parentless
    // widget gets its parent once it is placed in the layout.
    auto* keys = new ShortcutRecorder(m_view.services().shortcutRegistrar, name);
    keys->setAccessibleName(label(name));
    keys->setMinimumWidth(160);
    // label is static, so a plain function pointer to it can be stored on the recorder.
    keys->labelOf = &HotkeysSettingsForm::label;
    return keys;
}
