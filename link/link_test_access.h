#pragma once

#include "link/czutchan.h"

namespace tarnwick {

// The inside of a link for tests, benches and the fuzzers that play the unit byte by byte:
// the command primitives, the exchange's state and the worker's steps, run from the caller's
// own thread while no worker runs (the state words also while it runs). Nothing else includes
// this header.
class LinkTestAccess {
public:
    explicit LinkTestAccess(CZUTchan& link) : link_(link) {}

    static constexpr int kConnectTimeoutMs = CZUTchan::kConnectTimeoutMs;
    static constexpr int kConnectedTimeoutMs = CZUTchan::kConnectedTimeoutMs;
    static constexpr std::size_t kMaxData = CZUTchan::kMaxData;

    // Port and frames.
    void SetTimeout(int ms) { link_.SetTimeout(ms); }
    int ReadByte(std::uint8_t& byte) { return link_.ReadByte(byte); }
    void WriteByte(std::uint8_t byte) { link_.WriteByte(byte); }
    SpeedChangeResult ChangeSpeed(int code) { return link_.ChangeSpeed(code); }
    int SendCommand(int code, int count, std::span<std::uint8_t> data) {
        return link_.SendCommand(code, count, data);
    }
    int Ping() { return link_.Ping(); }
    std::span<const std::uint8_t, LineExchange::kDataArea> RxData() const { return link_.RxData(); }
    int RxLength() const { return link_.RxLength(); }
    const std::string& TraceText() const { return link_.TraceText(); }
    void SetTraceText(std::string text) { link_.SetTraceText(std::move(text)); }
    LineExchange& Exchange() { return link_.exchange_; }
    SerialPort* Port() { return link_.PortHandle.get(); }
    int CurrentTimeout() const { return link_.CurrentTimeout; }

    // Bootloader commands.
    int SendCmd(int code) { return link_.SendCmd(code); }
    int SendCmdU8(int code, std::uint32_t value) { return link_.SendCmdU8(code, value); }
    int SendCmdU16(int code, std::uint32_t value) { return link_.SendCmdU16(code, value); }
    int SetAddress(std::uint32_t address, int flags) { return link_.SetAddress(address, flags); }
    int ReadBlock(std::uint32_t address, int count) { return link_.ReadBlock(address, count); }
    int ReadPageCrc(std::uint32_t address) { return link_.ReadPageCrc(address); }
    int WritePage(std::uint32_t address, std::int64_t prevEnd, std::span<const std::uint8_t> data) {
        return link_.WritePage(address, prevEnd, data);
    }
    int WriteBlock(std::uint32_t address, std::span<const std::uint8_t> data) {
        return link_.WriteBlock(address, data);
    }
    JobEnd StoreByte(std::uint32_t address, std::uint8_t value) {
        return link_.StoreByte(address, value);
    }
    JobEnd LoadByte(std::uint32_t address, std::uint8_t& value) {
        return link_.LoadByte(address, value);
    }
    // The monitored byte the idle loop refreshes: its address and value.
    void SetMonitored(int address, int value) {
        link_.MemAddress = address;
        link_.MemValue = value;
    }
    int MonitoredValue() const { return link_.MemValue; }
    JobEnd StoreMonitored() { return link_.StoreMonitored(); }
    JobEnd LoadMonitored() { return link_.LoadMonitored(); }

    // The worker's steps and state.
    void TryConnect() { link_.TryConnect(); }
    HeadRead ReadDeviceHead() { return link_.ReadDeviceHead(); }
    int PollCount() const { return link_.PollCount; }
    DeviceHead& Head() { return link_.Head_; }
    // The settings, changed in place (a front end gives them whole with Configure).
    LinkSettings& Settings() { return link_.settings_; }
    THexFile& Image() { return link_.Image_; }

private:
    CZUTchan& link_;
};

} // namespace tarnwick
