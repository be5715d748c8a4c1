// Random line faults over many jobs, judged by invariants: a job that ends with success left
// exactly the right bytes in the unit or in its file; a failed upload never leaves the unit
// bootable unless it holds a whole firmware; every job ends within a bound; and a single
// fault short of losing the unit never fails a job, whether it hits the job's own exchanges
// (the byte jobs' too) or the keep-alive between a head read and the job that follows it.
#include "unit_link.h"

#include "front/decide/ee_range.h"
#include "front/session/download_file.h"
#include "tests/support/wait_for.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace tarnwick::jobs_test {
namespace {

using Clock = std::chrono::steady_clock;
using Fault = SimulatedUnit::Fault;
using FaultKind = SimulatedUnit::FaultKind;

// No job may take longer: the retry budget of the longest step with every exchange timed
// out is well below it.
constexpr auto JobBound = 120s;
// A single late answer up to this long must not fail a job: four runs of a step of one
// exchange wait 4 x (600 ms + the drain) for it.
constexpr auto SurvivableLateness = 2000ms;
constexpr int Lanes = 3;
constexpr int JobsPerLane = 36;
constexpr int ArmingCode = 0x01; // every job starts with its head read
// The head read of a unit with the high-speed bit ends with this command; a lost or refused
// one must neither fail the job nor leave tool and unit at different rates.
constexpr int SpeedCommand = 0x02;

enum class JobKind { Upload, Download, EeRead, EeWrite, StoreByte, LoadByte };

// The byte jobs work at an address of the data memory that every family's unit serves and
// no two-wire register uses.
constexpr int ByteAddressFirst = 0x0100;
constexpr int ByteAddressLast = 0x07FF;

const char* KindName(JobKind kind) {
    switch (kind) {
    case JobKind::Upload:
        return "upload";
    case JobKind::Download:
        return "download";
    case JobKind::EeRead:
        return "ee-read";
    case JobKind::EeWrite:
        return "ee-write";
    case JobKind::StoreByte:
        return "store-byte";
    case JobKind::LoadByte:
        return "load-byte";
    }
    return "?";
}

const char* FaultName(FaultKind kind) {
    switch (kind) {
    case FaultKind::CorruptAnswerByte:
        return "corrupt";
    case FaultKind::DropAnswerByte:
        return "drop";
    case FaultKind::Nack:
        return "nack";
    case FaultKind::LateAnswer:
        return "late";
    case FaultKind::Garbage:
        return "garbage";
    case FaultKind::Disappear:
        return "disappear";
    case FaultKind::Unheard:
        return "unheard";
    }
    return "?";
}

// A kind of unit to soak. The options are a template that StartUnit copies, so a revived unit gets
// the same setup.
struct Profile {
    const char* name;
    UnitOptions options;
    // Adds the two EEPROM jobs to those the lane picks from.
    bool eeprom = false;
};

Profile AvrProfile() {
    Profile p{"avr", {}, true};
    p.options.identity = UnitIdentity::Atmega328(); // checksum verify, two-wire EEPROM
    p.options.identity.hwKey = 0x1001;
    p.options.eepromPullupMask = 0x03;
    return p;
}

Profile AvrBasicProfile() {
    Profile p{"avr-basic", {}, false};
    p.options.identity = UnitIdentity::Atmega8();
    p.options.identity.bootloaderVersion = 0x00; // read-back verify, no page checksums
    return p;
}

Profile DsPicProfile() {
    Profile p{"dspic", {}, false};
    p.options.identity = UnitIdentity::DsPic30F4011();
    return p;
}

Profile Sh2Profile() {
    Profile p{"sh2", {}, true};
    p.options.identity = UnitIdentity::Sh7047();
    // An eighth of the 0x40000 bytes this identity has by default, so flash jobs move far less
    // data.
    p.options.identity.flashSize = 0x8000;
    p.options.identity.hwKey = 0x3001; // EEPROM read and written by the bootloader itself
    p.options.eepromSize = 0x8000;
    return p;
}

// What the lanes of one profile ran and found.
struct Tally {
    // Keyed by job name and outcome, such as "upload ok" or "ee-read failed". The next two maps
    // are keyed by fault name, and misread pages are entered as "wrong read" in the injected one
    // only.
    std::map<std::string, int> jobs;
    std::map<std::string, int> injected;
    std::map<std::string, int> fired;
    double longestSeconds = 0;
    std::vector<std::string> violations;

    // Sums the counters, where a missing key starts at 0, keeps the larger time and appends the
    // findings. It takes no lock, as it runs after the lanes have been joined.
    void Add(const Tally& other) {
        for (const auto& [k, v] : other.jobs) {
            jobs[k] += v;
        }
        for (const auto& [k, v] : other.injected) {
            injected[k] += v;
        }
        for (const auto& [k, v] : other.fired) {
            fired[k] += v;
        }
        longestSeconds = std::max(longestSeconds, other.longestSeconds);
        violations.insert(violations.end(), other.violations.begin(), other.violations.end());
    }
};

std::string Counts(const std::map<std::string, int>& counts) {
    std::ostringstream out;
    int all = 0;
    for (const auto& [k, v] : counts) {
        // Two entries, drop 2 and nack 3, give "5 (drop 2, nack 3)". The running sum doubles as
        // the test for the first entry, which works because a counter is created by its first
        // increment and is at least 1.
        out << (all == 0 ? "" : ", ") << k << " " << v;
        all += v;
    }
    return std::to_string(all) + " (" + out.str() + ")";
}

// Offsets of a firmware that the unit keeps as its own, or that do not exist: the start
// vector of dsPIC and SH-2 units, the SH-2 information form and what the bootloader keeps
// beside it, the top byte of each dsPIC instruction word.
bool UnitsOwnByte(UnitFamily family, std::size_t i, std::uint32_t pageSize) {
    if (family != UnitFamily::Avr && i < 8) {
        return true;
    }
    // Offsets 4028 to 4095, 68 bytes in all.
    if (family == UnitFamily::Sh2 && i >= 4028 && i < 4096) {
        return true;
    }
    // Evaluated from the left: with 128-byte pages, byte 131 is 3 within its page and so the
    // fourth byte of its word.
    return family == UnitFamily::DsPic && i % pageSize % 4 == 3;
}

// Empty when a and b agree on every byte of the firmware, else where they first differ.
std::string FirmwareDifference(const Bytes& a, const Bytes& b, UnitFamily family,
                               std::uint32_t pageSize) {
    // Has to come first, because the loop indexes b by the length of a.
    if (a.size() != b.size()) {
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && !UnitsOwnByte(family, i, pageSize)) {
            return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " / " +
                   std::to_string(b[i]);
        }
    }
    return {};
}

class SoakLane {
public:
    // The seed is kept beside the engine it starts, so that a finding can name the sequence it
    // belongs to.
    SoakLane(Profile profile, unsigned seed, std::filesystem::path dir)
        : profile_(std::move(profile)), seed_(seed), rng_(seed), dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
    }
    ~SoakLane() {
        // The unit and link are stopped before their folder is deleted.
        StopUnit();
        std::filesystem::remove_all(dir_);
    }
    // A copy would delete the same folder in its destructor, so copying is ruled out.
    SoakLane(const SoakLane&) = delete;
    SoakLane& operator=(const SoakLane&) = delete;

    Tally Run(int jobs) {
        if (!StartUnit({}, {}, {})) {
            tally_.violations.push_back(Tag() + "the unit could not be started");
            return tally_;
        }
        std::vector<JobKind> kinds{JobKind::Upload, JobKind::Download, JobKind::StoreByte,
                                   JobKind::LoadByte};
        if (profile_.eeprom) {
            kinds.push_back(JobKind::EeRead);
            kinds.push_back(JobKind::EeWrite);
        }
        // A clean run of each kind first: it must succeed, and it tells how many exchanges
        // of each command the faults can pick from.
        for (const JobKind kind : kinds) {
            RunJob(kind, false);
        }
        for (int n = 0; n < jobs && tally_.violations.size() < 5; ++n) {
            RunJob(kinds[Pick(kinds.size())], true);
        }
        return tally_;
    }

private:
    struct Prepared {
        std::function<PostResult()> request;
        std::function<void(bool ok, std::vector<std::string>& found)> check;
    };

    // Opens a finding, for example "avr seed 101 job 7: ". The job number includes the clean runs.
    std::string Tag() const {
        return std::string(profile_.name) + " seed " + std::to_string(seed_) + " job " +
               std::to_string(jobNumber_) + ": ";
    }
    std::size_t Pick(std::size_t count) {
        // The distribution includes both bounds, hence count - 1. A count of 0 would wrap around,
        // so callers pass at least 1.
        return std::uniform_int_distribution<std::size_t>(0, count - 1)(rng_);
    }
    int Between(int from, int to) { return std::uniform_int_distribution<int>(from, to)(rng_); }
    std::filesystem::path File(const std::string& name) const { return dir_ / name; }

    bool StartUnit(const Bytes& flash, const Bytes& eeprom, const Bytes& fuses) {
        UnitOptions options = profile_.options;
        // Bytes sent while tool and unit run different rates are lost, as on a real line.
        options.checkLineRate = true;
        // The result is an error text, so empty means that both were started. The callback
        // restores flash, EEPROM and fuses together, and an empty flash skips all three.
        return StartUnitAndLink(options, dir_ / "TESTBL", unit_, link_,
                                [&](SimulatedUnit& unit) {
                                    if (!flash.empty()) {
                                        unit.WriteFlash(0, flash);
                                        unit.WriteEeprom(0, eeprom);
                                        unit.SetFuseBytes(fuses);
                                    }
                                })
            .empty();
    }

    void StopUnit() { StopUnitAndLink(unit_, link_); }

    // A unit whose line was closed by a fault comes back powered on again, with what it
    // had committed.
    void ReviveUnit() {
        // Everything is copied before StopUnit, after which the old unit can no longer be asked.
        const std::uint32_t flashSize = unit_->Identity().flashSize;
        const Bytes flash = unit_->CommittedFlash();
        const Bytes eeprom = unit_->ReadEeprom(0, profile_.options.eepromSize);
        const Bytes fuses = unit_->FuseBytes();
        StopUnit();
        // A flash copy of the wrong length is not put into a new unit but reported.
        if (flash.size() != flashSize || !StartUnit(flash, eeprom, fuses)) {
            tally_.violations.push_back(Tag() + "the unit could not be started again");
        }
    }

    std::uint8_t CommittedBootFlag() const {
        // AVR and dsPIC units keep the sign in the last byte of the information block, SH-2 units
        // inside the form in their flash.
        if (unit_->Identity().family != UnitFamily::Sh2) {
            return unit_->FirmwareInfo()[47];
        }
        // The boot flag is the second byte of the form's last group (the form at 4052).
        return unit_->CommittedFlash()[4052 + 41];
    }

    // Leaves out what lies behind the application, such as the bootloader and the information
    // block.
    Bytes CommittedApplication() const {
        const Bytes flash = unit_->CommittedFlash();
        return Bytes(flash.begin(), flash.begin() + unit_->ApplicationSize());
    }

    // A firmware over the whole application area with some pages left empty.
    Bytes NewFirmware() {
        const std::uint32_t size = unit_->ApplicationSize();
        const auto page = static_cast<std::uint32_t>(unit_->Identity().pageSize);
        // The cast keeps the low 8 bits of the random number as the pattern's seed.
        Bytes image = Pattern(size, static_cast<std::uint8_t>(rng_()));
        for (std::uint32_t a = 0; a < size; a += page) {
            // True for one page in ten on average.
            if (Between(0, 9) == 0) {
                // The last page may be partial: without the minimum the fill would run past the
                // end of the image.
                std::fill_n(image.begin() + a, std::min(page, size - a), 0xFF);
            }
        }
        if (unit_->Identity().family == UnitFamily::Sh2) {
            // The form's area is left empty in the firmware, as the unit puts its own content
            // there.
            std::fill(image.begin() + 4028, image.begin() + 4096, 0xFF);
        }
        return image;
    }

    Prepared PrepareUpload() {
        const Bytes image = NewFirmware();
        const std::filesystem::path file = File("190415B_fw.hex");
        WriteHexFile(file, image);
        // The old content and its boot sign are noted before the job, so that a failed upload can
        // be told from one that changed nothing.
        const Bytes old = CommittedApplication();
        const bool oldBootable = CommittedBootFlag() == 0xA5;
        const UnitFamily family = unit_->Identity().family;
        const auto page = static_cast<std::uint32_t>(unit_->Identity().pageSize);
        return {[this, file] { return link_->RequestUpload(ReadFirmware(file)); },
                [this, image, old, oldBootable, family, page](bool ok,
                                                              std::vector<std::string>& found) {
                    const Bytes now = CommittedApplication();
                    const bool bootable = CommittedBootFlag() == 0xA5;
                    const std::string toNew = FirmwareDifference(now, image, family, page);
                    // A successful upload needs both: the bytes of the file and a set boot sign.
                    if (ok && (!toNew.empty() || !bootable)) {
                        found.push_back("upload succeeded, unit differs from the file at " + toNew +
                                        (bootable ? "" : ", boot sign not set"));
                    }
                    // A bootable unit is acceptable after a failure in two cases: it holds the new
                    // firmware completely, or it was bootable before and still holds the old one.
                    // A mixture, such as new pages up to the fault and old ones behind it, must
                    // not carry the boot sign.
                    const bool whole =
                        toNew.empty() ||
                        (oldBootable && FirmwareDifference(now, old, family, page).empty());
                    if (!ok && bootable && !whole) {
                        found.push_back("failed upload left the unit bootable with a firmware "
                                        "that differs from the file at " +
                                        toNew);
                    }
                }};
    }

    Prepared PrepareDownload() {
        // What the unit holds: a firmware of its own.
        unit_->WriteFlash(0, NewFirmware());
        const std::filesystem::path file = File("back.hex");
        std::filesystem::remove(file);
        return {[this] { return link_->RequestDownload(); },
                [this, file](bool ok, std::vector<std::string>& found) {
                    if (!ok) {
                        return;
                    }
                    const LinkJobOutcome saved =
                        SaveDownload(*link_, link_->TakeJobOutcome(), file);
                    if (saved.JobResult() != 0) {
                        found.push_back("download succeeded, its file was not written: " +
                                        saved.ErrorText);
                        return;
                    }
                    const std::uint32_t size = unit_->ApplicationSize();
                    Bytes expected = unit_->ReadFlash(0, size);
                    const UnitFamily family = unit_->Identity().family;
                    if (family == UnitFamily::Sh2) {
                        // The file gets the firmware's start vector back from the form.
                        std::copy_n(expected.begin() + 4052, 8, expected.begin());
                        std::fill(expected.begin() + 4028, expected.begin() + 4096, 0xFF);
                    }
                    const Bytes stored = ReadHexFile(file, size);
                    for (std::size_t i = 0; i < size && i < stored.size(); ++i) {
                        const bool absent =
                            family == UnitFamily::DsPic &&
                            i % static_cast<std::size_t>(unit_->Identity().pageSize) % 4 == 3;
                        if (stored[i] != expected[i] && !absent) {
                            found.push_back("download succeeded, file differs at byte " +
                                            std::to_string(i));
                            return;
                        }
                    }
                    if (stored.size() != size) {
                        found.push_back("download succeeded, file of the wrong size");
                    }
                }};
    }

    static bool ByteJob(JobKind kind) {
        return kind == JobKind::StoreByte || kind == JobKind::LoadByte;
    }

    // A waiting request returns when its job has ended, or when the connection is gone
    // while it waits (the job then stays pending): either way the job is judged by its
    // result, as the others are.
    static PostResult Posted(WaitResult request) {
        switch (request) {
        case WaitResult::Succeeded:
        case WaitResult::JobFailed:
        case WaitResult::NotConnected:
            return PostResult::Posted;
        case WaitResult::Busy:
            return PostResult::Busy;
        case WaitResult::NoWorker:
            return PostResult::NoWorker;
        case WaitResult::BadArguments:
            break;
        }
        return PostResult::BadArguments;
    }

    Prepared PrepareStoreByte() {
        const auto address = static_cast<std::uint32_t>(Between(ByteAddressFirst, ByteAddressLast));
        const auto value = static_cast<std::uint8_t>(rng_());
        unit_->WriteDataMemory(address, static_cast<std::uint8_t>(value ^ 0xFFU));
        return {[this, address, value] {
                    return Posted(link_->RequestStoreByte(static_cast<int>(address), value));
                },
                [this, address, value](bool ok, std::vector<std::string>& found) {
                    if (ok && unit_->ReadDataMemory(address) != value) {
                        found.push_back("byte store succeeded, the unit holds another value");
                    }
                }};
    }

    Prepared PrepareLoadByte() {
        const auto address = static_cast<std::uint32_t>(Between(ByteAddressFirst, ByteAddressLast));
        const auto value = static_cast<std::uint8_t>(rng_());
        unit_->WriteDataMemory(address, value);
        // The value read, -1 when the request returned before its job ended.
        auto loaded = std::make_shared<int>(-1);
        return {[this, address, loaded] {
                    const LoadedByte request = link_->RequestLoadByte(static_cast<int>(address));
                    if (request.Result == WaitResult::Succeeded) {
                        *loaded = request.Value;
                    }
                    return Posted(request.Result);
                },
                [loaded, value](bool ok, std::vector<std::string>& found) {
                    if (ok && *loaded >= 0 && *loaded != value) {
                        found.push_back("byte load succeeded with another value than the unit's");
                    }
                }};
    }

    // An EEPROM range of a unit with an empty information block (the EEPROM jobs need a
    // unit whose information block is empty or sound).
    std::pair<int, int> EeRange() {
        unit_->SetFirmwareInfo(Bytes(48, 0xFF));
        const int size = static_cast<int>(profile_.options.eepromSize);
        const int length = Between(1, 160);
        // The highest start still leaves room for the whole range: with 32768 bytes and a length
        // of 160 it is 32608, and the last byte read is 32767.
        return {Between(0, size - length), length};
    }

    Prepared PrepareEeRead() {
        const std::pair<int, int> range = EeRange();
        const int address = range.first;
        const int length = range.second;
        unit_->WriteEeprom(0,
                           Pattern(profile_.options.eepromSize, static_cast<std::uint8_t>(rng_())));
        const std::filesystem::path file = File("ee.bin");
        std::filesystem::remove(file);
        return {
            [this, address, length] { return link_->RequestEeDownload(address, length); },
            [this, file, address, length](bool ok, std::vector<std::string>& found) {
                if (ok && SaveDownload(*link_, link_->TakeJobOutcome(), file).JobResult() != 0) {
                    found.push_back("EEPROM read succeeded, its file was not written");
                    return;
                }
                if (ok && ReadBinary(file) != unit_->ReadEeprom(static_cast<std::uint32_t>(address),
                                                                static_cast<std::size_t>(length))) {
                    found.push_back("EEPROM read succeeded, file differs from the unit");
                }
            }};
    }

    Prepared PrepareEeWrite() {
        const std::pair<int, int> range = EeRange();
        const int address = range.first;
        const int length = range.second;
        const Bytes data =
            Pattern(static_cast<std::size_t>(length), static_cast<std::uint8_t>(rng_()));
        const std::filesystem::path file = File("in.bin");
        WriteBinary(file, data);
        // Copied after EeRange and before the job, so that differences found later come from the
        // write.
        const Bytes before = unit_->ReadEeprom(0, profile_.options.eepromSize);
        return {[this, file, address, length] {
                    return link_->RequestEeUpload(address, length, ReadEeUploadFile(file));
                },
                [this, data, before, address](bool ok, std::vector<std::string>& found) {
                    const Bytes after = unit_->ReadEeprom(0, profile_.options.eepromSize);
                    const auto from = static_cast<std::size_t>(address);
                    const std::size_t to = from + data.size();
                    for (std::size_t i = 0; i < after.size(); ++i) {
                        // Checked for failed jobs too: a write that breaks off may leave its own
                        // range half done, but must not touch a neighbour.
                        if ((i < from || i >= to) && after[i] != before[i]) {
                            found.push_back("EEPROM byte " + std::to_string(i) +
                                            " outside the range changed");
                            return;
                        }
                    }
                    if (ok && !std::equal(data.begin(), data.end(),
                                          after.begin() + static_cast<std::ptrdiff_t>(from))) {
                        found.push_back("EEPROM write succeeded, unit differs from the file");
                    }
                }};
    }

    Fault RandomFault(JobKind kind) {
        static constexpr FaultKind Kinds[] = {
            FaultKind::CorruptAnswerByte, FaultKind::DropAnswerByte, FaultKind::Nack,
            FaultKind::LateAnswer,        FaultKind::LateAnswer,     FaultKind::Garbage,
        };
        // The speed command can also be lost on its way in, so that the unit stays at its rate.
        static constexpr FaultKind SpeedKinds[] = {
            FaultKind::CorruptAnswerByte, FaultKind::DropAnswerByte, FaultKind::Nack,
            FaultKind::LateAnswer,        FaultKind::Garbage,        FaultKind::Unheard,
        };
        // The byte jobs have no head read to arm a fault: it is given to the next frame of one
        // of their commands, which may be the keep-alive's refresh of the monitored byte just
        // before the job. Their faults never make the unit vanish: the job of a waiting
        // request whose connection is gone stays pending until a unit is found again.
        static constexpr int StoreCodes[] = {0x04, 0x0C, 0x0C};
        static constexpr int LoadCodes[] = {0x04, 0x03, 0x0D, 0x0D};
        const bool byteJob = ByteJob(kind);
        Fault f;
        f.kind =
            Between(0, 24) == 0 && !byteJob ? FaultKind::Disappear : Kinds[Pick(std::size(Kinds))];
        f.armedBy = ArmingCode;
        const std::map<int, int>& counts = exchanges_[kind];
        if (byteJob) {
            f.armedBy = -1;
            f.code = kind == JobKind::StoreByte ? StoreCodes[Pick(std::size(StoreCodes))]
                                                : LoadCodes[Pick(std::size(LoadCodes))];
            f.occurrence = 1;
        } else if (counts.count(SpeedCommand) != 0 && Between(0, 7) == 0) {
            f.kind = SpeedKinds[Pick(std::size(SpeedKinds))];
            f.code = SpeedCommand;
            f.occurrence = Between(1, counts.at(SpeedCommand));
        } else if (counts.size() > 1 && Between(0, 1) == 0) {
            auto it = counts.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(1 + Pick(counts.size() - 1)));
            f.code = it->first;
            f.occurrence = Between(1, std::max(it->second, 1));
        } else {
            f.code = -1;
            f.occurrence = Between(1, std::max(counts.count(-1) != 0 ? counts.at(-1) : 1, 1));
        }
        SetFaultDetails(f);
        return f;
    }

    // A fault on the keep-alive's next ping, given once a head read has ended: the job posted
    // then waits for that keep-alive round.
    Fault PingFault() {
        static constexpr FaultKind Kinds[] = {
            FaultKind::CorruptAnswerByte, FaultKind::DropAnswerByte, FaultKind::Nack,
            FaultKind::LateAnswer,        FaultKind::Garbage,        FaultKind::Unheard,
        };
        Fault f;
        f.kind = Kinds[Pick(std::size(Kinds))];
        f.code = unitsim::kPingByte;
        SetFaultDetails(f);
        return f;
    }

    void SetFaultDetails(Fault& f) {
        f.byteIndex = Between(-1, 6);
        f.value = static_cast<std::uint8_t>(Between(1, 255));
        switch (Between(0, 2)) {
        case 0: // just below the read time-out
            f.delay = std::chrono::milliseconds(Between(450, 590));
            break;
        case 1: // just above it
            f.delay = std::chrono::milliseconds(Between(610, 800));
            break;
        default: // seconds
            f.delay = std::chrono::milliseconds(Between(1000, 3000));
            break;
        }
        f.garbage.resize(static_cast<std::size_t>(Between(1, 6)));
        for (std::uint8_t& b : f.garbage) {
            b = static_cast<std::uint8_t>(rng_());
        }
    }

    // Gives texts such as "late on 0x19 #7 by 700 ms" or "drop on exchange 12 byte 3", enough to
    // find the exchange again.
    std::string Describe(const Fault& f) const {
        std::ostringstream out;
        out << FaultName(f.kind) << " on ";
        if (f.code < 0) {
            out << "exchange " << f.occurrence;
        } else {
            // std::hex stays in force on a stream, so std::dec is needed to print the occurrence
            // in decimal.
            out << "0x" << std::hex << f.code << std::dec << " #" << f.occurrence;
        }
        if (f.kind == FaultKind::LateAnswer) {
            out << " by " << f.delay.count() << " ms";
        } else if (f.kind != FaultKind::Nack && f.kind != FaultKind::Garbage &&
                   f.kind != FaultKind::Unheard) {
            out << " byte " << f.byteIndex;
        }
        return out.str();
    }

    void RunJob(JobKind kind, bool faults) {
        ++jobNumber_;
        Prepared job;
        switch (kind) {
        case JobKind::Upload:
            job = PrepareUpload();
            break;
        case JobKind::Download:
            job = PrepareDownload();
            break;
        case JobKind::EeRead:
            job = PrepareEeRead();
            break;
        case JobKind::EeWrite:
            job = PrepareEeWrite();
            break;
        case JobKind::StoreByte:
            job = PrepareStoreByte();
            break;
        case JobKind::LoadByte:
            job = PrepareLoadByte();
            break;
        }
        std::vector<Fault> injected;
        // The tally's name of each injected fault.
        std::vector<std::string> names;
        std::string description;
        int wrongReads = 0;
        // Byte faults may fire on the keep-alive before the job is posted.
        const int firedBefore = unit_->FaultsFired();
        if (faults && !ByteJob(kind) && Between(0, 3) == 0) {
            // The job follows a head read of its own, as the front ends post it, with the
            // keep-alive between them meeting the fault; it is posted once the fault fired.
            if (!RunCleanHeadRead()) {
                return;
            }
            injected.push_back(PingFault());
            names.push_back(std::string("ping ") + FaultName(injected.back().kind));
            unit_->InjectFault(injected.back());
            ++tally_.injected[names.back()];
            description = "keep-alive after a head read: " + Describe(injected.back());
            if (!test::WaitFor([&] { return unit_->FaultsFired() > firedBefore; }, 20000)) {
                tally_.violations.push_back(Tag() + "no keep-alive ping met the fault (" +
                                            description + ")");
            }
        } else if (faults) {
            const int count = Between(1, 2);
            for (int k = 0; k < count; ++k) {
                // Without page checksums a download has nothing to tell a misread page by.
                const bool checked = unitsim::UnitCommandSet(unit_->Identity()) != 0;
                const bool flashJob =
                    kind == JobKind::Upload || (kind == JobKind::Download && checked);
                if (flashJob && Between(0, 9) == 0) {
                    // A valid answer with one wrong byte: the unit misread its own flash.
                    const auto page = static_cast<std::uint32_t>(unit_->Identity().pageSize);
                    const std::uint32_t pages = unit_->ApplicationSize() / page;
                    const auto at = static_cast<std::uint32_t>(Pick(pages)) * page;
                    unit_->ReadBackWrongOnce(at, Pick(page));
                    ++wrongReads;
                    ++tally_.injected["wrong read"];
                    description += (description.empty() ? "" : ", ") +
                                   std::string("wrong read at ") + std::to_string(at);
                    continue;
                }
                injected.push_back(RandomFault(kind));
                names.emplace_back(FaultName(injected.back().kind));
                unit_->InjectFault(injected.back());
                ++tally_.injected[names.back()];
                description += (description.empty() ? "" : ", ") + Describe(injected.back());
            }
        }
        unit_->ClearCommandLog();
        const auto start = Clock::now();
        const PostResult posted = job.request();
        // Every job ends within JobBound: a job still pending then is a finding.
        const bool ended =
            posted == PostResult::Posted &&
            link_->WaitForJobEnd(std::chrono::duration_cast<std::chrono::milliseconds>(JobBound));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const int fired = unit_->FaultsFired() - firedBefore;
        unit_->ClearFaults();
        const std::vector<SimulatedUnit::LoggedCommand> log = unit_->CommandLog();
        tally_.longestSeconds = std::max(tally_.longestSeconds, seconds);
        if (!ended) {
            tally_.violations.push_back(Tag() + KindName(kind) + " did not end within the bound (" +
                                        description + ")");
            ReviveUnit();
            return;
        }
        const bool ok = link_->State().JobResultNumber() == 0;
        ++tally_.jobs[std::string(KindName(kind)) + (ok ? " ok" : " failed")];
        for (std::size_t k = 0; k < injected.size(); ++k) {
            if (static_cast<int>(k) < fired) {
                ++tally_.fired[names[k]];
            }
        }
        std::vector<std::string> found;
        job.check(ok, found);
        const std::string outcome =
            ok ? "success" : link_->State().ErrorText + " / " + link_->State().ErrorDetail;
        for (const std::string& f : found) {
            std::string text = Tag();
            text += f;
            text += " (";
            text += description;
            text += "; ";
            text += outcome;
            text += ")";
            tally_.violations.push_back(std::move(text));
        }
        if (!faults) {
            if (!ok) {
                tally_.violations.push_back(Tag() + KindName(kind) +
                                            " failed on a clean line: " + outcome);
            }
            CountExchanges(kind, log);
        } else if (!ok && injected.size() + static_cast<std::size_t>(wrongReads) == 1 &&
                   (wrongReads == 1 || (fired == 1 && Survivable(injected.front())))) {
            tally_.violations.push_back(Tag() + "a single fault failed the " + KindName(kind) +
                                        " (" + description + "; " + outcome + ")");
        }
        if (!unit_->Running()) {
            ReviveUnit();
        }
    }

    // A head read on a clean line, as the front ends run it before the job they post.
    bool RunCleanHeadRead() {
        if (link_->RequestReadHead() != PostResult::Posted ||
            !link_->WaitForJobEnd(
                std::chrono::duration_cast<std::chrono::milliseconds>(JobBound))) {
            tally_.violations.push_back(Tag() + "a head read did not end within the bound");
            return false;
        }
        if (link_->State().JobResultNumber() != 0) {
            tally_.violations.push_back(
                Tag() + "a head read failed on a clean line: " + link_->State().ErrorText);
            return false;
        }
        return true;
    }

    static bool Survivable(const Fault& f) {
        // Delays are drawn up to 3000 ms, so some late answers go beyond the limit. A job may fail
        // on those, and on a unit that disappears.
        return f.kind != FaultKind::Disappear &&
               (f.kind != FaultKind::LateAnswer || f.delay <= SurvivableLateness);
    }

    // The exchanges of a job from its head read on, by command code; -1 counts them all.
    void CountExchanges(JobKind kind, const std::vector<SimulatedUnit::LoggedCommand>& log) {
        std::map<int, int>& counts = exchanges_[kind];
        bool started = false;
        for (const auto& e : log) {
            // Stays true once set, so the commands before the first head read are left out.
            started = started || e.code == ArmingCode;
            if (started) {
                ++counts[e.code];
                // The log 0x04, 0x01, 0x04, 0x09 gives one each for 0x01, 0x04 and 0x09, and 3
                // under -1.
                ++counts[-1];
            }
        }
    }

    Profile profile_;
    unsigned seed_;
    // The lane's single source of chance: data, job order and faults are drawn from it in turn, so
    // an added draw changes everything after it for the same seed.
    std::mt19937 rng_;
    std::filesystem::path dir_;
    std::unique_ptr<SimulatedUnit> unit_;
    std::unique_ptr<CZUTchan> link_;
    // Exchanges by job kind and command code, filled by the clean runs and read by RandomFault.
    std::map<JobKind, std::map<int, int>> exchanges_;
    Tally tally_;
    int jobNumber_ = 0;
};

void SoakLanes(const Profile& profile, unsigned firstSeed) {
    // Profile name and process id keep test processes that run side by side out of each other's
    // folders.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("tarnwick-soak-" + std::string(profile.name) + "-" + std::to_string(::getpid()));
    // Sized before the threads start and not resized, so each lane can write its own element
    // without a lock.
    std::vector<Tally> tallies(Lanes);
    std::vector<std::thread> lanes;
    lanes.reserve(Lanes);
    for (int k = 0; k < Lanes; ++k) {
        // k is captured by value, since the loop changes it while the threads already run.
        lanes.emplace_back([&, k] {
            // Seeds follow one another: 101, 102 and 103 for the first case. The cases start 100
            // apart, so they do not share seeds with three lanes.
            SoakLane lane(profile, firstSeed + static_cast<unsigned>(k),
                          dir / ("lane" + std::to_string(k)));
            tallies[static_cast<std::size_t>(k)] = lane.Run(JobsPerLane);
        });
    }
    for (std::thread& t : lanes) {
        // The tallies may be read, and the common folder removed, only when each lane has ended.
        t.join();
    }
    Tally all;
    for (const Tally& t : tallies) {
        all.Add(t);
    }
    std::filesystem::remove_all(dir);
    std::cout << "soak " << profile.name << ", seeds " << firstSeed << "-" << firstSeed + Lanes - 1
              << ": jobs " << Counts(all.jobs) << "; faults injected " << Counts(all.injected)
              << ", fired " << Counts(all.fired) << "; longest job " << all.longestSeconds
              << " s\n";
    ::testing::Test::RecordProperty("jobs", Counts(all.jobs));
    ::testing::Test::RecordProperty("faults", Counts(all.injected));
    // Two different outcome keys at least, such as "upload ok" and "download ok"; fewer would mean
    // that the lanes hardly ran.
    EXPECT_GE(all.jobs.size(), 2U);
    for (const std::string& v : all.violations) {
        // Not fatal, so the remaining findings are reported as well.
        ADD_FAILURE() << v;
    }
}

// The units soaked, each a test of its own (Soak.Family/Avr and so on) running its lanes
// from its first seed.
struct SoakCase {
    const char* test;
    // A function and not a finished profile, so the options are built when the test runs.
    Profile (*profile)();
    unsigned firstSeed;
};

constexpr std::array<SoakCase, 4> kSoakCases = {{
    {"Avr", AvrProfile, 101},
    {"AvrBasicCommandSet", AvrBasicProfile, 201},
    {"DsPic", DsPicProfile, 301},
    {"Sh2", Sh2Profile, 401},
}};

// Names the case in the test's name as ctest lists it.
void PrintTo(const SoakCase& soak, std::ostream* out) {
    *out << soak.test;
}

class Soak : public ::testing::TestWithParam<SoakCase> {};

TEST_P(Soak, Family) {
    SoakLanes(GetParam().profile(), GetParam().firstSeed);
}

INSTANTIATE_TEST_SUITE_P(, Soak, ::testing::ValuesIn(kSoakCases));

} // namespace
} // namespace tarnwick::jobs_test
