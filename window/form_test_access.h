#pragma once

#include "window/form1.h"

namespace tarnwick::window {

// The window's tests reach its fields, its tick and its status line through this; the
// program itself never includes it.
class TFormTestAccess {
public:
    static TFormFields& Fields(TForm1& form) { return form; }
    static const TFormFields& Fields(const TForm1& form) { return form; }
    static const WindowTick& Tick(const TForm1& form) { return form.Tick_; }
    static const StatusShow& Status(const TForm1& form) { return form.Status_.Shown(); }
    static void ShowStatus(TForm1& form, const std::string& text, std::optional<Rgb> colour,
                           int holdTicks, int priority) {
        form.ShowStatus(text, colour, holdTicks, priority);
    }
    static void ExpireStatus(TForm1& form) { form.ExpireStatus(); }
    static void RefreshMemoryTools(TForm1& form) { form.RefreshMemoryTools(); }
    static int ShowMessageBox(TForm1& form, const std::string& text, const std::string& title,
                              int style) {
        return form.ShowMessageBox(text, title, style);
    }
};

} // namespace tarnwick::window
