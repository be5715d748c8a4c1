#pragma once

#include "link/czutchan.h"
#include "link/jobs/posted_job.h"
#include "link/link_timeouts.h"

namespace tarnwick {

// The parts of a link for tests, benches and the fuzzers that play the unit byte by byte
// through a whole link: its port with the exchange, the worker's command primitives and the
// worker's steps, run from the caller's own thread while no worker runs (the state words also
// while it runs). Nothing else includes this header.
class LinkTestAccess {
public:
    explicit LinkTestAccess(CZUTchan& link) : link_(link) {}

    static constexpr int kConnectTimeoutMs = tarnwick::kConnectTimeoutMs;
    static constexpr int kConnectedTimeoutMs = tarnwick::kConnectedTimeoutMs;
    static constexpr std::size_t kMaxData = kMaxFrameData;

    PortExchange& Exchanger() { return link_.port_; }
    BootloaderCommands& Commands() { return link_.worker_.Commands(); }
    LinkWorker& Worker() { return link_.worker_; }

    // Port and frames.
    void SetTimeout(int ms) { link_.port_.SetTimeout(ms); }
    int ReadByte(std::uint8_t& byte) { return link_.port_.ReadByte(byte); }
    void WriteByte(std::uint8_t byte) { link_.port_.WriteByte(byte); }
    SpeedChangeResult ChangeSpeed(int code) { return Commands().ChangeSpeed(code); }
    int SendCommand(int code, int count, std::span<std::uint8_t> data) {
        return link_.port_.SendCommand(code, count, data);
    }
    int Ping() { return link_.port_.Ping(); }
    std::span<const std::uint8_t, LineExchange::kDataArea> RxData() const {
        return link_.port_.RxData();
    }
    int RxLength() const { return link_.port_.RxLength(); }
    const std::string& TraceText() const { return link_.port_.TraceText(); }
    void SetTraceText(std::string text) { link_.port_.SetTraceText(std::move(text)); }
    LineExchange& Exchange() { return link_.port_.Exchange(); }
    SerialPort* Port() { return link_.port_.Serial(); }
    int CurrentTimeout() const { return link_.port_.CurrentTimeout(); }

    // Bootloader commands.
    int SendCmd(int code) { return Commands().SendCmd(code); }
    int SendCmdU8(int code, std::uint32_t value) { return Commands().SendCmdU8(code, value); }
    int SendCmdU16(int code, std::uint32_t value) { return Commands().SendCmdU16(code, value); }
    int SetAddress(std::uint32_t address, int flags) {
        return Commands().SetAddress(address, flags);
    }
    int ReadBlock(std::uint32_t address, int count) { return Commands().ReadBlock(address, count); }
    int ReadPageCrc(std::uint32_t address) { return Commands().ReadPageCrc(address); }
    int WritePage(std::uint32_t address, std::int64_t prevEnd, std::span<const std::uint8_t> data) {
        return Commands().WritePage(address, prevEnd, data);
    }
    int WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data) {
        return Commands().WriteBlock(address, data);
    }
    JobEnd StoreByte(std::uint32_t address, std::uint8_t value) {
        return Commands().StoreByte(address, value);
    }
    JobEnd LoadByte(std::uint32_t address, std::uint8_t& value) {
        return Commands().LoadByte(address, value);
    }

    // The worker's steps and state.
    void TryConnect() { link_.worker_.TryConnect(); }
    HeadRead ReadDeviceHead() { return link_.worker_.ReadDeviceHead(); }
    int PollCount() const { return link_.worker_.PollCount(); }
    DeviceHead& Head() { return link_.worker_.Unit().Head; }
    // The settings, changed in place (a front end gives them whole with Configure).
    LinkSettings& Settings() { return link_.settings_; }
    void SetScrambleKey(std::uint8_t key) {
        link_.settings_.ScrambleKey = key;
        link_.port_.SetScrambleKey(key);
    }
    MonitoredByte& Monitored() { return link_.worker_.Monitored(); }
    // One step of job, run on the caller's thread as the worker would run it.
    StepVerdict RunStep(PostedJob& job, int phase) {
        JobContext context{Commands(), link_.worker_.Unit(), link_.settings_, Monitored(), steps_};
        return job.Step(context, phase);
    }
    THexFile& Image() { return link_.worker_.Unit().Image; }

private:
    // A step run by a test: never stopping, phases and progress unseen.
    class CallerSteps final : public JobSteps {
    public:
        bool Stopping() const override { return false; }
        void ShowPhase(const char* text) override { (void)text; }
        void SetStepProgress(int units) override { (void)units; }
        unsigned Random() override { return 0; }
    };

    CZUTchan& link_;
    CallerSteps steps_;
};

} // namespace tarnwick
