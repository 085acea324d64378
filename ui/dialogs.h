#pragma once
// The synchronous message dialog.
//
// ShowMessage blocks until the user dismisses the dialog; event handlers raised meanwhile (the
// dialog runs a nested event loop) are guarded as everywhere else. A hook replaces the dialog
// for the whole process, so tests and scripted runs can read what would have been shown instead
// of blocking on a window nobody will close.
#include <functional>
#include <string>

namespace ui {

// Receives the text ShowMessage would show (UTF-8).
using TMessageDialogHook = std::function<void(const std::string& text)>;

// Shows `text` (UTF-8) in a modal message box with an OK button, over the active window, and
// returns when it is closed. With a hook installed, calls the hook instead; whatever the hook
// throws reaches the caller. Must be called on the user-interface thread with a QApplication.
void ShowMessage(const std::string& text);

// Installs `hook` (empty restores the real dialog) and returns the one it replaces.
TMessageDialogHook SetMessageDialogHook(TMessageDialogHook hook);

}  // namespace ui
