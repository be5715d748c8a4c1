#include "unitsim/simulated_unit.h"

#include "unitsim/port_entry.h"
#include "unitsim/pty_line.h"
#include "unitsim/pty_rate.h"
#include "unitsim/unit_engine.h"
#include "unitsim/unit_image_file.h"
#include "unitsim/unit_thread_timing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace tarnwick::unitsim {

namespace {

using Clock = std::chrono::steady_clock;

// Longest single poll in Run when the engine has no nearer timer.
constexpr std::chrono::milliseconds kLongestWait{50};
// While nobody holds the slave side open the master reports a hang-up at once; look
// again this often instead of spinning.
constexpr std::chrono::milliseconds kAbsentWait{5};
constexpr std::chrono::milliseconds kCloseGrace{50};
constexpr std::chrono::milliseconds kLateLimit{2};
// A paced answer goes out in bursts of the bytes whose line time has come, at most this
// long after the first of them, as a USB serial adapter delivers them: a long answer costs
// a few dozen wake-ups of the unit and the tool instead of one per byte.
constexpr std::chrono::microseconds kBurstTime{1000};
// The last byte of an answer goes out at its line time: the unit sleeps until this long
// before it and waits the rest out awake, since a sleeping thread wakes tens of
// microseconds late on a busy machine (and the tool's next frame waits for that byte).
constexpr std::chrono::microseconds kLastByteWatch{100};

// Rounds up, because poll counts whole milliseconds: a timer 0.3 ms away gives 1, where truncation
// would give 0 and make Run spin until the timer is due.
int Milliseconds(Clock::duration d) {
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

} // namespace

struct SimulatedUnit::Impl {
    explicit Impl(const Options& options) : engine(options), pace(options.pace) {}

    void Run();
    void Wake() const;
    bool SlavePresent() const;
    void Process(const std::uint8_t* bytes, std::size_t count);
    // `from`: when the unit could start to answer (the end of the frame on the line).
    void Send(const UnitAnswer& answer, Clock::time_point from);
    void WriteAll(const std::uint8_t* bytes, std::size_t count);
    // Writes byte k at start + (k + 1) byte times (10 bits each), never earlier.
    void WritePaced(const std::uint8_t* bytes, std::size_t count, Clock::time_point start,
                    Clock::duration byteTime);
    void SleepFor(Clock::duration time) const;
    void CloseLine();
    // Takes our entry out of the port map (only if it still leads to our device).
    void DropPortEntry();
    Clock::duration ByteTime() const;

    mutable std::mutex mutex;
    mutable std::condition_variable logChanged;
    UnitEngine engine;
    std::atomic<bool> pace;

    PtyLine line;
    UniqueFd wake;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> lineOpen{false};
    // Written by the test's thread and, when the unit vanishes, by the unit's own.
    mutable std::mutex portMutex;
    std::filesystem::path portLink;
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::uint64_t> garbled{0};
    // Answers of the commands received, and those of them gone out on the line (mutex).
    std::uint64_t answersDue = 0;
    std::uint64_t answersSent = 0;
    // This and highestRate are copied from the options before the thread starts and only read by
    // it afterwards, so they need no lock. A highestRate of 0 means no limit.
    bool checkLineRate = false;
    long highestRate = 0;
    // The modelled moments at which the receiving and the sending direction of the line become
    // free. Only the unit thread uses them, so they are not under the mutex.
    Clock::time_point rxFree{};
    Clock::time_point txFree{};
};

// An eventfd adds up what is written to it, so several wakes before Run reads it merge into one
// and none is lost.
void SimulatedUnit::Impl::Wake() const {
    const std::uint64_t one = 1;
    if (wake.Valid()) {
        [[maybe_unused]] const ssize_t written = ::write(wake.Get(), &one, sizeof one);
    }
}

// The zero timeout makes this a probe that does not block. POLLHUP alone means that no program
// holds the slave; together with POLLIN it still counts as present, so that bytes written just
// before the tool closed the port are read.
bool SimulatedUnit::Impl::SlavePresent() const {
    pollfd probe{line.master.Get(), POLLIN, 0};
    if (::poll(&probe, 1, 0) < 0) {
        return false;
    }
    return (probe.revents & POLLHUP) == 0 || (probe.revents & POLLIN) != 0;
}

// At 57600 baud a byte takes 10,000,000,000 / 57600 = 173,611 ns. The lower limit of 1 keeps a
// zero rate from dividing by zero. This takes the mutex, so the caller must not hold it.
Clock::duration SimulatedUnit::Impl::ByteTime() const {
    long baud = 0;
    {
        std::lock_guard lock(mutex);
        baud = engine.LineRate();
    }
    // Ten bits per byte: start bit, eight data bits, stop bit.
    return std::chrono::nanoseconds(10'000'000'000LL / std::max(baud, 1L));
}

// Sleeps in slices of at most 5 ms, so that Stop need not wait for a long answer delay to run out
// before it can join the thread.
void SimulatedUnit::Impl::SleepFor(Clock::duration time) const {
    const Clock::time_point until = Clock::now() + time;
    while (!stop && Clock::now() < until) {
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), kAbsentWait));
    }
}

void SimulatedUnit::Impl::DropPortEntry() {
    const std::lock_guard lock(portMutex);
    unitsim::RemovePortEntry(portLink, line.slavePath);
    portLink.clear();
}

void SimulatedUnit::Impl::CloseLine() {
    // A vanished device takes its name with it. Once the master is closed the system gives
    // its pseudo-terminal number to the next one opened anywhere on the machine, and an
    // entry left behind would lead a station to another program's unit.
    DropPortEntry();
    lineOpen = false;
    line.master.Reset();
    std::lock_guard lock(mutex);
    engine.PowerOff();
}

// The master is non-blocking, so a write can take part of the bytes, or fail with EAGAIN when
// there is no room. The loop then waits up to 5 ms and looks at stop again, so a tool that does
// not read cannot hold up Stop.
void SimulatedUnit::Impl::WriteAll(const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count && !stop) {
        const ssize_t n = ::write(line.master.Get(), bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return; // the line is gone; what was not sent is lost, as on a real line
        }
        pollfd writable{line.master.Get(), POLLOUT, 0};
        ::poll(&writable, 1, static_cast<int>(kAbsentWait.count()));
    }
    sent += done;
}

void SimulatedUnit::Impl::WritePaced(const std::uint8_t* bytes, std::size_t count,
                                     Clock::time_point start, Clock::duration byteTime) {
    auto due = [&](std::size_t k) { return start + byteTime * static_cast<long>(k + 1); };
    if (count == 0) {
        return;
    }
    const Clock::time_point last = due(count - 1);
    std::size_t k = 0;
    while (k < count && !stop) {
        // At 57600 baud the first byte is due 174 us after start and the wake-up comes 1 ms later,
        // at 1174 us. Six bytes are due by then (the sixth at 1042 us, the seventh at 1215 us), so
        // a punctual thread writes six at once.
        const Clock::time_point wake = std::min(due(k) + kBurstTime, last);
        if (wake == last) {
            std::this_thread::sleep_until(last - kLastByteWatch);
            while (Clock::now() < last) {
            }
        } else {
            std::this_thread::sleep_until(wake);
        }
        // The wait above never ends before due(k), so each round sends at least one byte and the
        // loop advances. After a late wake-up more bytes are due and leave in the same burst.
        const Clock::time_point now = Clock::now();
        std::size_t n = 0;
        while (k + n < count && due(k + n) <= now) {
            ++n;
        }
        WriteAll(bytes + k, n);
        k += n;
    }
}

void SimulatedUnit::Impl::Send(const UnitAnswer& answer, Clock::time_point from) {
    const Clock::time_point ready = from + answer.delay;
    if (ready > Clock::now()) {
        SleepFor(ready - Clock::now());
    }
    // The answer still goes out at the old rate; the unit is at the new one as soon as
    // the tool can have seen the answer.
    const Clock::duration byteTime = ByteTime();
    // Zero leaves the rate as it is. The switch is made even if the answer is then dropped because
    // no program has the port open.
    if (answer.newBaud != 0) {
        std::lock_guard lock(mutex);
        engine.SetLineRate(answer.newBaud);
    }
    // A negative closeAfter sends the whole answer. Otherwise it limits what goes out before the
    // line closes: of ten bytes, a closeAfter of 3 sends three, 0 sends none and 20 sends all ten.
    const std::size_t count =
        answer.closeAfter >= 0
            ? std::min(answer.bytes.size(), static_cast<std::size_t>(answer.closeAfter))
            : answer.bytes.size();
    if (SlavePresent()) {
        if (pace) {
            // The line time runs on from the modelled end of the frame, so that the late
            // wake-ups of this thread do not add up; only a real hold-up restarts it.
            Clock::time_point start = std::max(ready, txFree);
            // At 1.5 ms late, start stays and the overdue bytes catch up in the first burst; at 3
            // ms late, the whole schedule moves to the present.
            if (Clock::now() - start > kLateLimit) {
                start = Clock::now();
            }
            WritePaced(answer.bytes.data(), count, start, byteTime);
            txFree = start + byteTime * static_cast<long>(count);
        } else {
            WriteAll(answer.bytes.data(), count);
        }
    }
    if (answer.closeAfter >= 0) {
        // A hang-up discards what the other side has not read yet; give the bytes sent
        // before the unit vanished time to arrive, as they would on a real line.
        SleepFor(kCloseGrace);
        CloseLine();
    }
}

void SimulatedUnit::Impl::Process(const std::uint8_t* bytes, std::size_t count) {
    long unitRate = 0;
    {
        std::lock_guard lock(mutex);
        unitRate = engine.LineRate();
    }
    if (highestRate != 0 && unitRate > highestRate) {
        garbled += count;
        return;
    }
    if (checkLineRate) {
        const long toolRate = PtyLineRate(line.master.Get());
        if (toolRate != 0 && toolRate != unitRate) {
            garbled += count;
            return;
        }
    }
    const Clock::duration byteTime = pace ? ByteTime() : Clock::duration::zero();
    // The bytes of one read arrived together: a unit thread held up while it works through
    // them must not see a gap between them (and drop a partial frame for it). What follows
    // an answer is heard once the answer is out.
    Clock::time_point arrived = Clock::now();
    for (std::size_t i = 0; i < count && lineOpen; ++i) {
        const Clock::time_point now = arrived;
        // On a real line each byte takes its ten bit times to arrive, one after another.
        rxFree = pace ? std::max(now, rxFree) + byteTime : now;
        ++received;
        std::optional<UnitAnswer> answer;
        {
            std::lock_guard lock(mutex);
            answer = engine.OnByte(bytes[i], now);
            answersDue += answer ? 1 : 0;
        }
        logChanged.notify_all();
        if (answer) {
            Send(*answer, pace ? rxFree : now);
            {
                std::lock_guard lock(mutex);
                ++answersSent;
            }
            logChanged.notify_all();
            arrived = Clock::now();
        }
    }
}

void SimulatedUnit::Impl::Run() {
    TuneUnitThreadTiming();
    std::array<std::uint8_t, 512> buffer{};
    while (!stop) {
        Clock::time_point now = Clock::now();
        bool announce = false;
        Clock::duration wait = kLongestWait;
        {
            std::lock_guard lock(mutex);
            announce = engine.TakeAnnouncement(now);
            if (auto timer = engine.NextTimer()) {
                // A timer already past gives a zero wait, so poll only looks; one further off than
                // 50 ms is reached over several rounds.
                wait = std::clamp<Clock::duration>(*timer - now, Clock::duration::zero(),
                                                   kLongestWait);
            }
        }
        // An announcement on a line that no program has open is lost, as on a real
        // port; a pseudo-terminal would keep it for the next program that opens it.
        if (announce && lineOpen && SlavePresent()) {
            Send(UnitAnswer{{kAnnounceByte}}, now);
        }
        std::array<pollfd, 2> fds{pollfd{wake.Get(), POLLIN, 0},
                                  pollfd{line.master.Get(), POLLIN, 0}};
        // Asked afresh, since the tool may have opened or closed the port while an announcement
        // was going out.
        const bool present = lineOpen && SlavePresent();
        if (!present) {
            wait = std::min<Clock::duration>(wait, kAbsentWait);
        }
        // Without a slave only the wake descriptor is watched: the standing hang-up on the master
        // would end each poll at once.
        const nfds_t watched = present ? 2 : 1;
        if (::poll(fds.data(), watched, Milliseconds(wait)) < 0 && errno != EINTR) {
            break;
        }
        // Reading sets the eventfd back to zero; otherwise poll would find it ready in each later
        // round and the loop would spin.
        if ((fds[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(wake.Get(), &count, sizeof count);
        }
        if (present && (fds[1].revents & POLLIN) != 0) {
            const ssize_t n = ::read(line.master.Get(), buffer.data(), buffer.size());
            if (n > 0) {
                Process(buffer.data(), static_cast<std::size_t>(n));
            }
        }
    }
}

SimulatedUnit::SimulatedUnit(Options options)
    : options_(std::move(options)), impl_(std::make_unique<Impl>(options_)) {}

SimulatedUnit::~SimulatedUnit() {
    Stop();
}

// The steps that return an error text come before the first change to impl_, so a refused start
// leaves the unit as it was. A unit that closed its own line still has a thread to join and needs
// Stop before it can start again.
std::string SimulatedUnit::Start() {
    if (impl_->thread.joinable()) {
        return "the unit already runs";
    }
    if (std::string problem = CheckUnitIdentity(options_.identity); !problem.empty()) {
        return problem;
    }
    std::string error;
    PtyLine line = OpenPtyLine(error);
    if (!line.master.Valid()) {
        return error;
    }
    UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!wake.Valid()) {
        return std::string("eventfd: ") + std::strerror(errno);
    }
    impl_->line = std::move(line);
    impl_->checkLineRate = options_.checkLineRate;
    impl_->highestRate = options_.highestRate;
    impl_->wake = std::move(wake);
    // Stop leaves this flag set; if it were not cleared before the thread starts, Run would end at
    // once.
    impl_->stop = false;
    impl_->lineOpen = true;
    impl_->thread = std::thread([this] { impl_->Run(); });
    return {};
}

// stop is set before the wake, so that the woken thread sees it, and the join comes before the
// reset, because the thread uses the master until it ends. A second call, such as the
// destructor's, finds no thread and no link to remove.
void SimulatedUnit::Stop() {
    if (impl_->thread.joinable()) {
        impl_->stop = true;
        impl_->Wake();
        impl_->thread.join();
    }
    UnregisterPort();
    impl_->lineOpen = false;
    impl_->line.master.Reset();
}

// The thread outlives an answer that closes the line, so a joinable thread alone does not mean
// that the unit is still there.
bool SimulatedUnit::Running() const {
    return impl_->thread.joinable() && impl_->lineOpen;
}

std::string SimulatedUnit::DevicePath() const {
    return impl_->line.slavePath;
}

std::string SimulatedUnit::RegisterPort(int comNumber) {
    if (impl_->line.slavePath.empty()) {
        return "the unit is not started";
    }
    UnregisterPort();
    const std::lock_guard lock(impl_->portMutex);
    return AddPortEntry(comNumber, impl_->line.slavePath, impl_->portLink);
}

void SimulatedUnit::UnregisterPort() {
    impl_->DropPortEntry();
}

std::filesystem::path SimulatedUnit::PortLink() const {
    const std::lock_guard lock(impl_->portMutex);
    return impl_->portLink;
}

// The thread may be in a poll whose wait was worked out before power came on. The wake makes it
// ask the engine again now instead of up to 50 ms later.
void SimulatedUnit::PowerOn() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->engine.PowerOn(Clock::now());
    }
    impl_->Wake();
}

void SimulatedUnit::PowerOff() {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.PowerOff();
}

void SimulatedUnit::GoIdle() {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.GoIdle();
}

SimulatedUnit::PowerState SimulatedUnit::State() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.State();
}

// As in the other memory calls, the lock keeps the unit thread out of the engine meanwhile; the
// result is built before the lock is released.
SimulatedUnit::Bytes SimulatedUnit::ReadFlash(std::uint32_t address, std::size_t count) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.ReadFlash(address, count);
}

void SimulatedUnit::WriteFlash(std::uint32_t address, const Bytes& bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.WriteFlash(address, bytes);
}

SimulatedUnit::Bytes SimulatedUnit::ReadEeprom(std::uint32_t address, std::size_t count) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.ReadEeprom(address, count);
}

void SimulatedUnit::WriteEeprom(std::uint32_t address, const Bytes& bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.WriteEeprom(address, bytes);
}

std::uint8_t SimulatedUnit::ReadDataMemory(std::uint32_t address) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.ReadDataMemory(address);
}

void SimulatedUnit::WriteDataMemory(std::uint32_t address, std::uint8_t value) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.WriteDataMemory(address, value);
}

SimulatedUnit::Bytes SimulatedUnit::FuseBytes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.FuseBytes();
}

void SimulatedUnit::SetFuseBytes(const Bytes& fuses) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.SetFuseBytes(fuses);
}

SimulatedUnit::Bytes SimulatedUnit::FirmwareInfo() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.FirmwareInfo();
}

void SimulatedUnit::SetFirmwareInfo(const Bytes& info48) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.SetFirmwareInfo(info48);
}

SimulatedUnit::Bytes SimulatedUnit::CommittedFlash() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.CommittedFlash();
}

int SimulatedUnit::CommitCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.CommitCount();
}

std::uint32_t SimulatedUnit::ApplicationSize() const {
    return UnitApplicationSize(options_.identity);
}

std::uint32_t SimulatedUnit::BootloaderStart() const {
    return UnitBootloaderStart(options_.identity);
}

std::uint32_t SimulatedUnit::InfoAddress() const {
    return UnitInfoAddress(options_.identity);
}

// The file is read and both sizes are compared before the engine is touched, so a failed load
// leaves its memories alone. The sizes must match exactly: a smaller image is refused like a
// larger one.
std::string SimulatedUnit::LoadImage(const std::filesystem::path& file) {
    UnitImage image;
    if (std::string error = ReadUnitImage(file, image); !error.empty()) {
        return error;
    }
    if (image.flash.size() != options_.identity.flashSize) {
        return file.string() + ": flash size " + std::to_string(image.flash.size()) +
               " differs from the unit's " + std::to_string(options_.identity.flashSize);
    }
    if (image.eeprom.size() != options_.eepromSize) {
        return file.string() + ": EEPROM size " + std::to_string(image.eeprom.size()) +
               " differs from the unit's " + std::to_string(options_.eepromSize);
    }
    std::lock_guard lock(impl_->mutex);
    impl_->engine.SetMemories(image.flash, image.eeprom, image.fuses);
    return {};
}

// One lock covers all three reads, so flash, EEPROM and fuses belong to the same moment. The file
// is written after it is released, so that slow storage does not hold up the unit.
std::string SimulatedUnit::SaveImage(const std::filesystem::path& file) const {
    UnitImage image;
    {
        std::lock_guard lock(impl_->mutex);
        image.flash = impl_->engine.CommittedFlash();
        image.eeprom = impl_->engine.ReadEeprom(0, options_.eepromSize);
        image.fuses = impl_->engine.FuseBytes();
    }
    return WriteUnitImage(file, image);
}

// The unit thread reads pace without the mutex, which is why it is atomic.
void SimulatedUnit::SetPacing(bool pace) {
    std::lock_guard lock(impl_->mutex);
    impl_->pace = pace;
}

void SimulatedUnit::SetPageProgramTime(std::chrono::microseconds time) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.SetPageProgramTime(time);
}

long SimulatedUnit::LineRate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.LineRate();
}

bool SimulatedUnit::ToolLineSettings(LineSettings& settings) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->line.master.Valid() && ReadLineSettings(impl_->line.master.Get(), settings);
}

std::vector<SimulatedUnit::LoggedCommand> SimulatedUnit::CommandLog() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.Log();
}

// CommandLog takes the mutex and returns a copy, so this must not hold the lock itself. A log of
// ping, A, ping, B gives A, B.
SimulatedUnit::Bytes SimulatedUnit::CommandCodes() const {
    Bytes codes;
    for (const LoggedCommand& command : CommandLog()) {
        if (command.code != kPingByte) {
            codes.push_back(command.code);
        }
    }
    return codes;
}

void SimulatedUnit::ClearCommandLog() {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.ClearLog();
}

// done runs with the mutex held, so it must not call methods of this unit that lock it. It is
// tried once before waiting and again after each byte the engine takes; at the timeout its last
// result is returned.
bool SimulatedUnit::WaitForLog(const std::function<bool(const std::vector<LoggedCommand>&)>& done,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->logChanged.wait_for(lock, timeout, [&] { return done(impl_->engine.Log()); });
}

bool SimulatedUnit::WaitForAnswers(
    const std::function<bool(const std::vector<LoggedCommand>&)>& done,
    std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->logChanged.wait_for(lock, timeout, [&] {
        return done(impl_->engine.Log()) && impl_->answersSent == impl_->answersDue;
    });
}

void SimulatedUnit::InjectFault(const Fault& fault) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.InjectFault(fault);
}

void SimulatedUnit::ReadBackWrongOnce(std::uint32_t pageAddress, std::size_t offset) {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.ReadBackWrongOnce(pageAddress, offset);
}

void SimulatedUnit::ClearFaults() {
    std::lock_guard lock(impl_->mutex);
    impl_->engine.ClearFaults();
}

int SimulatedUnit::FaultsFired() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->engine.FaultsFired();
}

// Garbled bytes are not among the received ones: Process drops them before it counts. The three
// counters are atomic and can be read without waiting for the engine.
std::uint64_t SimulatedUnit::BytesGarbled() const {
    return impl_->garbled;
}

std::uint64_t SimulatedUnit::BytesReceived() const {
    return impl_->received;
}

std::uint64_t SimulatedUnit::BytesSent() const {
    return impl_->sent;
}

} // namespace tarnwick::unitsim
