#pragma once

#include <functional>
#include <string>

namespace tarnwick::window {

// Style flags of the window's message boxes (buttons and icon, combined with |) and the
// answers ShowMessageBox gives.
inline constexpr int MbOk = 0x00;
inline constexpr int MbYesNo = 0x04;
inline constexpr int MbIconError = 0x10;
inline constexpr int MbIconWarning = 0x30;
inline constexpr int IdOk = 1;
inline constexpr int IdYes = 6;
inline constexpr int IdNo = 7;

struct TMessageBoxCall {
    std::string Text;
    std::string Title;
    int Style = MbOk;
};

// Answers boxes instead of the operator (tests). While one is set, no box is shown.
using TMessageBoxAnswerer = std::function<int(const TMessageBoxCall&)>;
void SetMessageBoxAnswerer(TMessageBoxAnswerer answerer);

// Shows a modal box without an owner window and returns the button pressed.
int RunMessageBox(const TMessageBoxCall& call);

} // namespace tarnwick::window
