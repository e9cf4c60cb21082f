#pragma once
// frmSettings: the window that edits the rewrite table.

namespace morvit {

// Creates the settings window if it does not exist yet and shows it modally; returns when
// the window is closed.
void showSettingsWindow();

}  // namespace morvit
