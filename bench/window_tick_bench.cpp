// build/bench/window_tick_bench: the window's 50 ms tick timed while idle, while connected
// to an identified unit and during an upload of 64 KB to the simulated unit paced at the
// line rate. Prints the median and the worst time per tick of each; it checks no time.
#include "tests/support/temp_folder.h"
#include "tests/support/unit_fixture_parts.h"
#include "unitsim/simulated_unit.h"
#include "window/form1.h"
#include "window/form_test_access.h"
#include "window/message_box.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnwick::unitsim::SimulatedUnit;
using tarnwick::window::TForm1;
using tarnwick::window::TFormTestAccess;

// An Intel HEX file of size bytes of varied data from address 0.
void WriteHex(const std::filesystem::path& path, std::uint32_t size) {
    std::string text;
    std::array<char, 80> line{};
    for (std::uint32_t address = 0; address < size; address += 16) {
        // A data record holds only the low 16 bits of its address, so each 64 KB block begins with
        // a type 04 record giving the upper 16. A file of 0x10000 bytes needs just the one at
        // address 0.
        if (address % 0x10000 == 0) {
            const unsigned upper = address >> 16;
            // The checksum makes all bytes of the record add up to 0 modulo 256. For upper 0 the
            // sum is 2 + 4 = 6, and 0x100 - 6 gives FA. The outer mask turns 0x100 into 00 when
            // the sum is 0.
            const unsigned sum = (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF;
            (void)std::snprintf(line.data(), line.size(), ":02000004%04X%02X\n", upper, sum);
            text += line.data();
        }
        unsigned sum = 16 + ((address >> 8) & 0xFF) + (address & 0xFF);
        (void)std::snprintf(line.data(), line.size(), ":10%04X00", address & 0xFFFF);
        text += line.data();
        for (std::uint32_t i = 0; i < 16; ++i) {
            // The first record holds 03, 0A, 11 and so on: its data add up to 888, with the length
            // to 904 or 0x388, so its checksum is 0x100 - 0x88 = 0x78.
            const unsigned byte = ((address + i) * 7 + 3) & 0xFF;
            sum += byte;
            (void)std::snprintf(line.data(), line.size(), "%02X", byte);
            text += line.data();
        }
        (void)std::snprintf(line.data(), line.size(), "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        text += line.data();
    }
    text += ":00000001FF\n";
    tarnwick::test::WriteFile(path, text);
}

struct Timing {
    std::vector<double> Micros;
    void Add(Clock::duration d) {
        Micros.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    void Print(const char* name) {
        if (Micros.empty()) {
            (void)std::printf("%-22s no ticks\n", name);
            return;
        }
        // Sorting puts the worst time last and the median in the middle; for 100 ticks that is the
        // 51st value, not a mean of two.
        std::sort(Micros.begin(), Micros.end());
        (void)std::printf("%-22s %5zu ticks   median %8.1f us   worst %8.1f us\n", name,
                          Micros.size(), Micros.at(Micros.size() / 2), Micros.back());
    }
};

// Runs ticks 50 ms apart while keepGoing holds, at most limit of them.
Timing RunTicks(TForm1& form, const std::function<bool()>& keepGoing, int limit) {
    Timing timing;
    // keepGoing is asked before the tick, so the tick that brings the awaited state is still
    // timed.
    for (int i = 0; i < limit && keepGoing(); ++i) {
        std::this_thread::sleep_for(50ms);
        // Pending Qt events are handled before the clock starts, so their cost stays out of the
        // tick's time.
        QApplication::processEvents();
        const auto start = Clock::now();
        form.Timer1Timer();
        timing.Add(Clock::now() - start);
    }
    return timing;
}

} // namespace

int main(int argc, char** argv) try {
    // Qt chooses its platform when the application object is built, so the variable has to be set
    // before that.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    tarnwick::test::TTempFolder folder;
    tarnwick::test::UsePrivateFolders(folder.Path());
    std::filesystem::create_directories(folder / "config");
    // Nobody can answer a box here, so its text goes to stderr and the answer is always No.
    tarnwick::window::SetMessageBoxAnswerer([](const tarnwick::window::TMessageBoxCall& call) {
        (void)std::fprintf(stderr, "box: %s\n", call.Text.c_str());
        return tarnwick::window::IdNo;
    });

    SimulatedUnit::Options options = tarnwick::test::LockedDci2Unit();
    options.pace = true;
    options.pageProgramTime = 4500us;
    options.announceInterval = 20ms;
    SimulatedUnit unit(options);
    if (!unit.Start().empty() || !unit.RegisterPort(7).empty()) {
        (void)std::fprintf(stderr, "the simulated unit did not start\n");
        return 1;
    }
    unit.PowerOn();
    const auto firmware = folder / "261201A_dci2_5.hex";
    WriteHex(firmware, 0x10000);
    tarnwick::test::WriteFile(folder / "config" / "Tarnwick_v2.1.ini", "[BOOTLOADER]\nComPort=7\n");

    tarnwick::window::TFormStart start;
    start.Executable = folder / "261215a_tarnwick";
    tarnwick::test::WriteFile(start.Executable, "");
    // RunTicks calls Timer1Timer itself; a running timer could add ticks inside processEvents that
    // nobody times.
    start.StartTimer = false;
    start.GrabHotKey = false;
    start.JoinBus = false;
    TForm1 form(start);
    if (!form.CreateForm()) {
        return 1;
    }
    TFormTestAccess::Fields(form).EditFile->setText(QString::fromStdString(firmware.string()));

    Timing idle = RunTicks(
        form, [] { return true; }, 100);
    form.Connect(true);
    // These ticks only wait for the unit to be identified, for at least 20 seconds if all 400 are
    // used; their times are dropped.
    RunTicks(
        form, [&] { return TFormTestAccess::Fields(form).Link->Head().HwTableStatus != 0; }, 400);
    Timing connected = RunTicks(
        form, [] { return true; }, 100);
    form.Upload(true);
    // The loop ends on this exact status text, spelling included, or after 2400 ticks, which take
    // at least 120 seconds. The status printed at the end tells which.
    Timing upload = RunTicks(
        form, [&] { return TFormTestAccess::Status(form).Text != "HEX succesfully uploaded"; },
        2400);

    idle.Print("idle (no connection)");
    connected.Print("connected, identified");
    upload.Print("upload of 64 KB");
    (void)std::printf("upload ended with: %s\n", TFormTestAccess::Status(form).Text.c_str());
    return 0;
} catch (const std::exception& error) {
    (void)std::fprintf(stderr, "window_tick_bench: %s\n", error.what());
    return 1;
}
