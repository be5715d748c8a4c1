/*
 * Models the unit's bootloader as a passive state machine: the owner passes in line bytes and the
 * current time, and gets back what to send, how long to wait first and what to do with the line
 * afterwards. Received bytes lead through frame, exchange and command handling to a UnitAnswer.
 * Announcements take a second path, in which the owner asks NextTimer when to call and then
 * TakeAnnouncement whether a byte is due. The memory accessors, log and fault calls work on the
 * same members as the line traffic, so they need the same serialisation.
 */
#pragma once

#include "unitsim/simulated_unit.h"
#include "unitsim/twi_eeprom.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace tarnwick::unitsim {

// What the unit sends back for one exchange.
struct UnitAnswer {
    std::vector<std::uint8_t> bytes;
    std::chrono::microseconds delay{0}; // before the first byte
    // With -1 as the off value, 0 is a real request: the line closes before a byte goes out.
    int closeAfter = -1;                // close the line after this many bytes; -1: stay
    long newBaud = 0;                   // line rate after the answer; 0: unchanged
};

// The bootloader itself, free of threads and descriptors: bytes in, answers out. The
// owner serialises all calls.
class UnitEngine {
public:
    using Clock = std::chrono::steady_clock;
    using Bytes = std::vector<std::uint8_t>;
    using Options = SimulatedUnit::Options;
    using PowerState = SimulatedUnit::PowerState;

    explicit UnitEngine(const Options& options);

    // An empty result means this byte calls for no answer, which differs from an answer with no
    // bytes: that one can still carry a delay, a close or a rate change.
    std::optional<UnitAnswer> OnByte(std::uint8_t byte, Clock::time_point now);

    void PowerOn(Clock::time_point now);
    void PowerOff();
    void GoIdle();
    PowerState State() const { return state_; }
    // Whether an announcement byte is due now; ends the announcement when its time is up.
    bool TakeAnnouncement(Clock::time_point now);
    // When the engine next wants to be asked (announcements); nullopt: no timer.
    std::optional<Clock::time_point> NextTimer() const;

    long LineRate() const { return baud_; }
    // Stores the rate as given, so 0 does not mean "unchanged" here as it does in
    // UnitAnswer::newBaud.
    void SetLineRate(long baud) { baud_ = baud; }
    void SetPageProgramTime(std::chrono::microseconds time) { pageProgramTime_ = time; }

    Bytes ReadFlash(std::uint32_t address, std::size_t count) const;
    void WriteFlash(std::uint32_t address, const Bytes& bytes);
    Bytes ReadEeprom(std::uint32_t address, std::size_t count) const;
    void WriteEeprom(std::uint32_t address, const Bytes& bytes);
    std::uint8_t ReadDataMemory(std::uint32_t address) const;
    void WriteDataMemory(std::uint32_t address, std::uint8_t value);
    Bytes FuseBytes() const { return fuses_; }
    // Replaces the whole vector, count included; stay within 16 bytes, the most ReadUnitImage
    // accepts from a saved file.
    void SetFuseBytes(const Bytes& fuses) { fuses_ = fuses; }
    Bytes FirmwareInfo() const;
    void SetFirmwareInfo(const Bytes& info48);
    Bytes CommittedFlash() const;
    int CommitCount() const { return commitCount_; }
    // Restores what an image file holds.
    void SetMemories(const Bytes& flash, const Bytes& eeprom, const Bytes& fuses);

    // Refers to the engine's own vector, which ClearLog empties; copy it before letting other
    // calls in.
    const std::vector<SimulatedUnit::LoggedCommand>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }

    void InjectFault(const SimulatedUnit::Fault& fault);
    void ReadBackWrongOnce(std::uint32_t pageAddress, std::size_t offset);
    void ClearFaults();
    int FaultsFired() const { return faultsFired_; }

private:
    struct ArmedFault {
        SimulatedUnit::Fault fault;
        bool armed = false;
        int seen = 0;
        int fired = 0;
    };

    std::optional<UnitAnswer> OnFrame(Clock::time_point now);
    std::optional<UnitAnswer> OnPing(Clock::time_point now);
    UnitAnswer Exchange(std::uint8_t code, const Bytes& data, bool checksumGood,
                        Clock::time_point now);
    UnitAnswer Execute(std::uint8_t code, const Bytes& data, Clock::time_point now);
    UnitAnswer ExecuteAddress(std::uint8_t code, const Bytes& data);
    UnitAnswer ExecuteStore(const Bytes& data, Clock::time_point now);
    UnitAnswer ExecuteLoad(const Bytes& data);
    UnitAnswer ExecuteProgram(std::uint8_t code, const Bytes& data);
    UnitAnswer ReadFlashAnswer(std::uint8_t code, const Bytes& data);
    UnitAnswer PageChecksums(std::uint8_t code);
    std::vector<SimulatedUnit::Fault> FiredFaults(std::uint8_t code);

    UnitAnswer Ack();
    // Const, unlike Ack and Message, so a refusal cannot advance index_.
    UnitAnswer Nack() const;
    UnitAnswer Message(std::uint8_t code, const Bytes& plain);

    std::uint32_t PageBase(std::uint32_t address) const;
    bool PageWritable(std::uint32_t pageBase) const;
    void ProgramPage(std::uint32_t pageBase);
    void FetchPage();
    // Not const, so unlike ReadFlash it is able to use up an entry of wrongReadBack_.
    Bytes PageAsRead(std::uint32_t pageBase);
    void InitialiseBootloaderArea();

    // Members are initialised in declaration order, so options_ must stay ahead of those whose
    // initialisers read it.
    Options options_;
    int commandSet_;
    std::uint32_t pageSize_;
    std::chrono::microseconds pageProgramTime_;

    Bytes flash_;
    Bytes committed_;
    Bytes eeprom_;
    Bytes data_;
    Bytes fuses_;
    // Twice the largest page that CheckUnitIdentity accepts.
    std::array<std::uint8_t, 512> buffer_{};
    std::optional<TwiEeprom> twi_;

    PowerState state_ = PowerState::Off;
    Clock::time_point announceEnd_{};
    Clock::time_point nextAnnounce_{};
    long baud_ = kStartBaud;
    // From 0, NextAnswerIndex gives 1; after 15 it gives 2, so 1 does not come round again unless
    // this goes back to 0.
    int index_ = 0;
    std::uint32_t address_ = 0;
    int commitCount_ = 0;

    Bytes partial_;
    Clock::time_point lastByte_{};

    std::vector<SimulatedUnit::LoggedCommand> log_;
    std::vector<ArmedFault> faults_;
    std::map<std::uint32_t, std::size_t> wrongReadBack_; // page base -> offset changed
    int faultsFired_ = 0;
};

} // namespace tarnwick::unitsim
