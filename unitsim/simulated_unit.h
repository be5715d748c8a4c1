#pragma once

#include "platform/linux/serial_termios2.h"
#include "unitsim/unit_identity.h"
#include "unitsim/unit_wire.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::unitsim {

// A simulated ignition unit: the resident bootloader of an AVR, dsPIC or SH-2 unit,
// speaking the line protocol on the master side of a fresh pseudo-terminal. The tool
// opens the slave side (`DevicePath()`, or `COM<n>` once registered in the port map) as
// it would open a serial port.
//
// Typical use in a test:
//
//   UnitOptions options;                        // an ATmega128 unit, no pacing
//   SimulatedUnit unit(options);
//   ASSERT_EQ(unit.Start(), "");                // pseudo-terminal and thread up
//   ASSERT_EQ(unit.RegisterPort(7), "");        // COM7 -> /dev/pts/N in the port map
//   unit.PowerOn();                             // announces itself with 0xEF bytes
//   ... run the tool against COM7 ...
//   EXPECT_EQ(unit.ReadFlash(0, 4), (Bytes{...}));
//   EXPECT_EQ(unit.CommandCodes(), ...);        // the commands received, in order
//
// Behaviour on the line:
//  - Power states: `Off` (deaf and mute), `Announcing` (after `PowerOn`: one 0xEF every
//    `announceInterval` for `announceDuration`, then `Idle`), `Idle` (silent, answers a ping
//    0xBF and frames: the state the tool's poll path finds). A 0xBF or any valid frame while
//    announcing ends the announcement; that 0xBF gets no acknowledge (it answers the
//    announcement), so the acknowledge of the following command 0x00 carries index 1.
//  - Answers carry indices 1, 2, ... 15, 2, ...; a NACK carries the last index sent. The
//    index starts at 0 at power-on and after the leave command 0x0F.
//  - A frame with a bad checksum, an unknown or malformed command, a command outside the
//    unit's command set, or an address outside flash is answered with a NACK and not run.
//  - Bytes of a partial frame older than `interByteTimeout` are discarded.
//  - While nobody holds the slave side open, the unit sends nothing (a line without a
//    listener) and reads nothing.
//
// Commands: 0x00 open, 0x01 read head, 0x02 speed change (the unit switches its pacing
// rate after the acknowledge; 0x0F and power-on go back to 57600), 0x03, 0x04/0x14/0x24
// address (set / set and fetch page / set and erase page), 0x05 fuses, 0x06 lock bits,
// 0x07 (SH-2), 0x08 load page buffer, 0x09 read page buffer, 0x0A 0xA0/0xAA (prepare /
// SH-2 commit), 0x0C/0x0D store/load a data-memory byte (the AVR two-wire interface lives
// there) or, with the revision command set, write/read the EEPROM directly, 0x0F leave,
// 0x10 fetch page, 0x19 read flash, 0x1B page checksums, 0x60 dsPIC first page, 0x68
// program page (the current address advances to the next page).
//
// The page buffer is 512 bytes: 0x10 fetches one flash page into its start, 0x08 and 0x09
// work at the offset of the current address within its page. So a probe that loads 256
// bytes and fetches a smaller page again sees the page size as the first changed byte.
//
// Thread safety: every public member may be called from any thread while the unit runs.
class SimulatedUnit {
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Options {
        UnitIdentity identity;
        std::uint8_t scrambleKey = kDefaultScrambleKey;
        // Pace bytes at the line rate in both directions (10 bits per byte). An answer's
        // bytes go out in bursts of those whose line time has come (at most 1 ms late,
        // never early), its last byte at its line time.
        bool pace = false;
        // Time a page program (0x68, 0x60) or page erase (0x24) takes before its answer.
        std::chrono::microseconds pageProgramTime{0};
        // Time of the SH-2 commit (0x0A 0xAA).
        std::chrono::microseconds commitTime{0};
        std::chrono::milliseconds announceInterval{100};
        std::chrono::milliseconds announceDuration{3000};
        std::chrono::milliseconds interByteTimeout{100};
        std::uint32_t eepromSize = 0x4000;
        std::chrono::microseconds eepromWriteCycle{5000};
        // Port bits that must be set before the two-wire bus works (0: none needed).
        std::uint8_t eepromPullupMask = 0;
        // dsPIC: reads of the top byte of each instruction word (page offsets 3 mod 4)
        // give 0, as on the chip. Page checksums (0x1B) always read them as 0.
        bool dsPicPhantomReadsZero = false;
        // Answer 0x09 with no more bytes than remain in the page (a unit whose probe
        // answer is shorter than 256 bytes).
        bool shortBufferReads = false;
        // Treat bytes received while the tool's line rate (as set on the slave side)
        // differs from the unit's as garbled: they are dropped, as a UART would see
        // framing errors. Shows a tool that does not follow a speed change.
        bool checkLineRate = false;
        // Highest rate the unit's clock serves (0: every rate of the table). A speed change
        // above it is acknowledged and followed, but at that rate the unit hears nothing and
        // sends nothing until power-on: a crystal that cannot make the rate.
        long highestRate = 0;
    };

    enum class PowerState { Off, Announcing, Idle };

    // One received exchange: a frame (its plain data) or a raw ping (code 0xBF, no data).
    struct LoggedCommand {
        std::uint8_t code = 0;
        Bytes data;
        bool checksumGood = true;
        bool nacked = false;
    };

    enum class FaultKind {
        CorruptAnswerByte, // XOR `value` (default 0x01) into answer byte `byteIndex`
        DropAnswerByte,    // leave answer byte `byteIndex` out (the command still runs)
        Nack,              // answer NACK and do not run the command
        LateAnswer,        // run the command, answer after `delay`
        Garbage,           // send `garbage` before the answer
        Disappear,         // close the pseudo-terminal, its port map entry with it, after
                           // this exchange's answer or after `byteIndex` bytes of it when
                           // byteIndex >= 0
        Unheard,           // the unit loses the frame (a receive overrun): not run, not
                           // answered; the log still shows it
    };

    // A fault fires on the `occurrence`-th exchange (counted from when it was injected, or
    // from the first frame with code `armedBy` when that is not -1, that frame included)
    // whose code matches `code` (-1: any frame or ping; 0xBF: pings) and, when `page` is
    // not -1, that arrives while the unit's current address lies in the flash page holding
    // `page`; and on the `times`-1 matching exchanges after it. For example the 0x68 of a
    // block write at the information block: code 0x68, page InfoAddress(); the third frame
    // of a job, whatever the pings before it: code -1, occurrence 3, armedBy 0x01.
    struct Fault {
        FaultKind kind = FaultKind::DropAnswerByte;
        int code = -1;
        int armedBy = -1;
        int occurrence = 1;
        int times = 1;
        long page = -1;
        int byteIndex = 0; // -1: the last byte of the answer
        std::uint8_t value = 0x01;
        std::chrono::milliseconds delay{0};
        Bytes garbage;
    };

    explicit SimulatedUnit(Options options);
    ~SimulatedUnit();
    SimulatedUnit(const SimulatedUnit&) = delete;
    SimulatedUnit& operator=(const SimulatedUnit&) = delete;

    // Opens the pseudo-terminal and starts the unit's thread in state Off. Returns an
    // empty text on success, else what failed.
    std::string Start();
    // Ends the thread, closes the pseudo-terminal, removes the port-map entry. Idempotent.
    void Stop();
    bool Running() const;

    // Slave side of the pseudo-terminal ("/dev/pts/N"); empty before Start.
    std::string DevicePath() const;
    // Adds COM<n> -> DevicePath() to the port map (PortMapFolder()). An entry that points
    // at a present character device is refused; a stale one is replaced.
    std::string RegisterPort(int comNumber);
    // Removes our entry (only if it still points at our device).
    void UnregisterPort();
    std::filesystem::path PortLink() const;

    void PowerOn();  // announce, then idle; index 0, 57600 baud
    void PowerOff(); // deaf and mute; pending input is dropped
    void GoIdle();   // silent, answering (no announcement); index and rate unchanged
    PowerState State() const;

    // Memory for assertions and set-up. Addresses outside the area are ignored (writes)
    // or read as 0xFF.
    Bytes ReadFlash(std::uint32_t address, std::size_t count) const;
    void WriteFlash(std::uint32_t address, const Bytes& bytes);
    Bytes ReadEeprom(std::uint32_t address, std::size_t count) const;
    void WriteEeprom(std::uint32_t address, const Bytes& bytes);
    std::uint8_t ReadDataMemory(std::uint32_t address) const;
    void WriteDataMemory(std::uint32_t address, std::uint8_t value);
    Bytes FuseBytes() const;
    void SetFuseBytes(const Bytes& fuses);
    // The firmware information block as 48 bytes, read from / written to the family's
    // place and form (AVR 48 plain bytes below the bootloader; dsPIC and SH-2 the 44-byte
    // form). Writing the 44-byte form keeps its start-vector groups 0-1.
    Bytes FirmwareInfo() const;
    void SetFirmwareInfo(const Bytes& info48);
    // SH-2: flash as committed by 0x0A 0xAA (what survives a power cycle); other families:
    // the flash.
    Bytes CommittedFlash() const;
    int CommitCount() const;

    const UnitIdentity& Identity() const { return options_.identity; }
    std::uint32_t ApplicationSize() const;
    std::uint32_t BootloaderStart() const;
    std::uint32_t InfoAddress() const;

    // Image file: flash (committed flash on SH-2), EEPROM and fuses of this identity.
    std::string LoadImage(const std::filesystem::path& file);
    std::string SaveImage(const std::filesystem::path& file) const;

    void SetPacing(bool pace);
    void SetPageProgramTime(std::chrono::microseconds time);
    long LineRate() const;
    // The whole line settings of the tool's side of the pseudo-terminal as they are now
    // (LineRate is the rate the unit itself runs). False when they cannot be read.
    bool ToolLineSettings(LineSettings& settings) const;

    // Everything received, in order.
    std::vector<LoggedCommand> CommandLog() const;
    // The codes of the frames received (pings left out).
    Bytes CommandCodes() const;
    void ClearCommandLog();
    // Waits until `done` holds for the log or `timeout` passes; returns whether it held.
    bool WaitForLog(const std::function<bool(const std::vector<LoggedCommand>&)>& done,
                    std::chrono::milliseconds timeout) const;
    // The same, and every answer due by then has gone out on the line (a late one once its
    // delay is over): nothing more comes until the tool sends again.
    bool WaitForAnswers(const std::function<bool(const std::vector<LoggedCommand>&)>& done,
                        std::chrono::milliseconds timeout) const;

    void InjectFault(const Fault& fault);
    // The next read of the page at `pageAddress` (0x19 or 0x1B) sees one byte changed: the
    // byte at `offset` within the page (taken modulo the page size). The default lies
    // outside every range a verify leaves out (start vector, information form, dsPIC top
    // bytes).
    void ReadBackWrongOnce(std::uint32_t pageAddress, std::size_t offset = 8);
    void ClearFaults();
    int FaultsFired() const;

    // Bytes dropped because the tool's line rate differed (checkLineRate).
    std::uint64_t BytesGarbled() const;
    std::uint64_t BytesReceived() const;
    std::uint64_t BytesSent() const;

private:
    struct Impl;
    Options options_;
    std::unique_ptr<Impl> impl_;
};

using UnitOptions = SimulatedUnit::Options;

} // namespace tarnwick::unitsim
