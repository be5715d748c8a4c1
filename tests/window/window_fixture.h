#pragma once

#include "tests/support/temp_folder.h"
#include "unitsim/simulated_unit.h"
#include "window/file_dialog.h"
#include "window/form1.h"
#include "window/form_test_access.h"
#include "window/message_box.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::window_test {

using unitsim::SimulatedUnit;
using window::TForm1;

inline window::TFormFields& FieldsOf(TForm1& form) {
    return window::TFormTestAccess::Fields(form);
}
inline const window::TFormFields& FieldsOf(const TForm1& form) {
    return window::TFormTestAccess::Fields(form);
}

// The COM number of the simulated unit in the test's private port map.
inline constexpr int UnitCom = 7;

// The window against a simulated unit on a pseudo-terminal, with private config, port,
// station and state folders. Message boxes and file dialogs are answered by the test,
// and the test drives the tick itself, one tick per 50 ms as the timer would.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // An ATmega128 unit of hardware key 0x1010 (DCI-2 Twin), customer version 5, locked
    // (lock byte 0xFC) with the fuses it needs.
    static SimulatedUnit::Options LockedDci2();
    void StartUnit(SimulatedUnit::Options options, int com = UnitCom);

    // Creates the window as if it were the program executable and runs CreateForm; its
    // answer.
    bool StartForm(const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments = {});
    // Creates the window (CreateForm run) with the executable named exeName.
    void OpenWindow(const std::vector<std::string>& arguments = {},
                    const std::string& exeName = "261215a_tarnwick");
    // Closes it as the operator would; false when it stayed open.
    bool CloseWindow();

    // One tick, after the time a tick takes.
    void Tick();
    // Ticks until done holds, at most limit ticks; whether it held.
    bool TickUntil(const std::function<bool()>& done, int limit = 400);

    // The firmware sample under a name that fits the unit (version mark, DCI-2 pattern,
    // customer 5), or under another name.
    std::filesystem::path SampleFirmware(const std::string& name = "261201A_dci2_5.hex") const;
    std::vector<std::string> Records() const;

    // The identification has ended and the window has taken its result.
    bool UnitIdentified() const;
    std::string StatusShown() const;
    std::string CaptionShown() const;

    // The window's fields and its tick's state.
    window::TFormFields& Fields() const { return FieldsOf(*form_); }
    const WindowTick& TickState() const { return window::TFormTestAccess::Tick(*form_); }

    test::TTempFolder folder_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<TForm1> form_;
    // Answers for the next boxes (IdYes, IdNo, IdOk); an empty queue answers IdNo / IdOk.
    std::deque<int> answers_;
    std::vector<window::TMessageBoxCall> boxes_;
    // Called while a box is "open" (the timer still fires during a modal box).
    std::function<void()> whileBoxOpen_;
    std::deque<std::optional<std::string>> dialogAnswers_;
    std::vector<window::TFileDialogCall> dialogs_;
    // Whether the next window joins the session bus.
    bool joinBus_ = false;
};

// Whether the unit was sent a page write of any kind.
bool SentAnyPageWrite(const SimulatedUnit& unit);

} // namespace tarnwick::window_test
