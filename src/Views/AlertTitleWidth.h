#pragma once

class QCoreApplication;
class QMessageBox;
class QObject;
class QString;

// A message box sized to its words is often narrower than its own title: the window manager then
// cuts the title bar's text in the middle ("Cap…led"). This keeps an alert wide enough for its
// title beside the window manager's icon and buttons.
namespace AlertTitleWidth {
// Widens the alert, before it is shown, to the width its window title needs. Fitting again (a new
// title, a second showing) adjusts the same width rather than adding to it.
void fit(QMessageBox& alert);
// Fits every alert of the application as it is shown, wherever it was made; deleting the returned
// watcher (owned by the application) stops it.
QObject* fitEveryAlert(QCoreApplication& application);
// That width, in pixels, for a title.
int widthFor(const QString& title);
} // namespace AlertTitleWidth
