#pragma once

#include <memory>

class QMessageBox;

// The question shown after screen-capture access arrived while the app runs.
namespace RelaunchPrompt {
// The alert, not yet shown: informational, "Relaunch Now" first and default, then "Later".
std::unique_ptr<QMessageBox> build();
// Shows it modally; true when the user chose "Relaunch Now".
bool ask();
} // namespace RelaunchPrompt
