#pragma once

class QMessageBox;
class QString;

// A message box sized to its words is often narrower than its own title: the window manager then
// cuts the title bar's text in the middle ("Cap…led"). This keeps an alert wide enough for its
// title beside the window manager's icon and buttons.
namespace AlertTitleWidth {
// Widens the alert, before it is shown, to the width its window title needs.
void fit(QMessageBox& alert);
// That width, in pixels, for a title.
int widthFor(const QString& title);
} // namespace AlertTitleWidth
