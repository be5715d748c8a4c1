#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::window {

// One use of a file dialog of the window.
struct TFileDialogCall {
    bool Save = false;     // a save dialog (prompts before overwriting) or an open one
    std::string Directory; // initial folder; empty: the folder of FileName
    std::string FileName;  // initial file
    std::string Filter;    // in the form "Name|*.a;*.b|..."
    int FilterIndex = 1;   // 1 = the first entry
};

// Answers file dialogs instead of the operator (tests): the chosen path, or none for
// Cancel.
using TFileDialogAnswerer = std::function<std::optional<std::string>(const TFileDialogCall&)>;
void SetFileDialogAnswerer(TFileDialogAnswerer answerer);

// Shows the dialog; the chosen path or none when it was cancelled.
std::optional<std::string> RunFileDialog(const TFileDialogCall& call);

// A filter "Name|*.a;*.b|Other|*.c" in Qt's syntax
// "Name (*.a *.b);;Other (*.c)"; the name keeps any pattern list it shows itself.
std::string QtFilterOf(std::string_view filter);

} // namespace tarnwick::window
