/*
 * Builds and runs the modal box asking for a relaunch once screen recording access is granted.
 * build returns the box unshown, so it can be examined without running it; ask runs it and tells
 * whether Relaunch Now was the button clicked.
 */
#include "Views/RelaunchPrompt.h"

#include <QMessageBox>
#include <QPushButton>

namespace {

const char* relaunchButtonName = "relaunchNow";

} // namespace

std::unique_ptr<QMessageBox> RelaunchPrompt::build() {
    auto box = std::make_unique<QMessageBox>();
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(QStringLiteral("Relaunch Required"));
    box->setText(QStringLiteral("Relaunch Required"));
    box->setInformativeText(
        QStringLiteral("Quillshot has screen recording access now, but the system won't let "
                       "captures work until the app relaunches."));
    QPushButton* relaunch = box->addButton(QStringLiteral("Relaunch Now"), QMessageBox::AcceptRole);
    relaunch->setObjectName(QLatin1String(relaunchButtonName));
    box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    box->setDefaultButton(relaunch);
    return box;
}

bool RelaunchPrompt::ask() {
    const auto box = build();
    box->exec();
    const auto* clicked = box->clickedButton();
    // Later, or closing the box with no button clicked, gives false.
    return clicked && clicked->objectName() == QLatin1String(relaunchButtonName);
}
