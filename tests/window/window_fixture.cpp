#include "window_fixture.h"

#include "tests/support/unit_fixture_parts.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace tarnwick::window_test {

using namespace std::chrono_literals;

void WindowTest::SetUp() {
    test::UsePrivateFolders(folder_.Path());
    std::filesystem::create_directories(folder_ / "station");
    std::filesystem::create_directories(folder_ / "config");
    std::filesystem::create_directories(folder_ / "no-devices");
    window::SetMessageBoxAnswerer([this](const window::TMessageBoxCall& call) {
        boxes_.push_back(call);
        // Runs before the answer is chosen, so the callback can still queue the answer for this
        // very box. If it ticks the form and a second box opens, that inner box takes the front
        // answer first.
        if (whileBoxOpen_) {
            whileBoxOpen_();
        }
        // The low four bits select the button set; masking drops the icon bits, so an error box
        // with MbOk gets IdOk by default.
        const bool yesNo = (call.Style & 0x0F) == window::MbYesNo;
        int answer = yesNo ? window::IdNo : window::IdOk;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        return answer;
    });
    window::SetFileDialogAnswerer([this](const window::TFileDialogCall& call) {
        dialogs_.push_back(call);
        std::optional<std::string> answer;
        if (!dialogAnswers_.empty()) {
            answer = dialogAnswers_.front();
            dialogAnswers_.pop_front();
        }
        return answer;
    });
}

void WindowTest::TearDown() {
    // The form goes first, while the unit and both answerers, which capture this fixture, still
    // exist.
    form_.reset();
    if (unit_) {
        unit_->Stop();
    }
    window::SetMessageBoxAnswerer({});
    window::SetFileDialogAnswerer({});
}

SimulatedUnit::Options WindowTest::LockedDci2() {
    return test::LockedDci2Unit();
}

void WindowTest::StartUnit(SimulatedUnit::Options options, int com) {
    unit_ = std::make_unique<SimulatedUnit>(std::move(options));
    ASSERT_EQ(unit_->Start(), "");
    ASSERT_EQ(unit_->RegisterPort(com), "");
    unit_->PowerOn();
}

bool WindowTest::StartForm(const std::filesystem::path& executable,
                           const std::vector<std::string>& arguments) {
    window::TFormStart start;
    start.Arguments = arguments;
    start.Executable = executable;
    start.StartTimer = false;
    start.GrabHotKey = false;
    start.JoinBus = joinBus_;
    form_ = std::make_unique<TForm1>(start);
    // Only the test's own port map counts: no real serial device is registered.
    Fields().PortListScan = PortScan::KnownOnly;
    return form_->CreateForm();
}

void WindowTest::OpenWindow(const std::vector<std::string>& arguments, const std::string& exeName) {
    const auto exe = folder_ / exeName;
    test::WriteFile(exe, "not really a program");
    ASSERT_TRUE(StartForm(exe, arguments));
}

bool SentAnyPageWrite(const SimulatedUnit& unit) {
    for (std::uint8_t code : unit.CommandCodes()) {
        if (code == 0x68 || code == 0x08) {
            return true;
        }
    }
    return false;
}

bool WindowTest::CloseWindow() {
    return form_->close();
}

void WindowTest::Tick() {
    std::this_thread::sleep_for(50ms);
    QApplication::processEvents();
    form_->Timer1Timer();
}

bool WindowTest::TickUntil(const std::function<bool()>& done, int limit) {
    // The tick comes before the check, so at least one runs even if the condition already holds.
    // The default 400 ticks of 50 ms wait at least 20 seconds before giving up.
    for (int i = 0; i < limit; ++i) {
        Tick();
        if (done()) {
            return true;
        }
    }
    return false;
}

std::filesystem::path WindowTest::SampleFirmware(const std::string& name) const {
    auto target = folder_ / name;
    std::filesystem::copy_file(std::filesystem::path(TARNWICK_SAMPLES_DIR) / "261201A_dci2_5.hex",
                               target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

std::vector<std::string> WindowTest::Records() const {
    // A record file that does not exist yet gives an empty list, so tests can poll this while
    // ticking.
    std::ifstream in(folder_ / "state" / "tarnwick" / "records.jsonl");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool WindowTest::UnitIdentified() const {
    return Fields().Link->Head().HwTableStatus == 0 && !Fields().Link->State().JobPending &&
           Fields().Link->State().JobCode == LinkJob::None;
}

std::string WindowTest::StatusShown() const {
    return Fields().LabelInfo->text().toStdString();
}

std::string WindowTest::CaptionShown() const {
    return form_->windowTitle().toStdString();
}

} // namespace tarnwick::window_test
