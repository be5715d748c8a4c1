// Writes the seed corpus of every harness with the project's own writers: the HEX writer,
// the archive, the settings writer, the compiled-in tables, the firmware information
// block's setters, the simulated unit's answers and minisign's files. Usage: make_fuzz_seeds
// FOLDER; each harness gets FOLDER/<harness>/. Exit status 1 when a seed could not be made.
#include "archive/kaldo.h"
#include "data/embedded_tables.h"
#include "fuzz/minisign_samples.h"
#include "fuzz/unit_answers.h"
#include "fuzz/written_hex.h"
#include "hexfile/hex.h"
#include "platform/ini_file.h"
#include "product/firmware_info.h"
#include "unitsim/unit_engine.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarnwick;
using Bytes = std::vector<std::uint8_t>;

// The build has to define TARNWICK_SAMPLES_DIR as a string; the hex_reader and archive seeds read
// their samples from it.
const fs::path Samples = TARNWICK_SAMPLES_DIR;

// One harness's corpus folder. Each Add writes one file into it, so names must differ within a
// harness: a second Add under the same name replaces the first seed.
class TSeeds {
public:
    TSeeds(const fs::path& folder, const std::string& harness) : folder_(folder / harness) {
        // Makes FOLDER itself too when it is absent. A folder that exists is kept with its files,
        // so seeds of an earlier run under other names stay.
        fs::create_directories(folder_);
    }
    // Binary mode keeps line ends as given; in text mode Windows would turn each "\n" into "\r\n"
    // and change what the CRLF seeds test.
    void Add(std::string_view name, const Bytes& bytes) {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    void Add(std::string_view name, std::string_view text) {
        Add(name, Bytes(text.begin(), text.end()));
    }

private:
    fs::path folder_;
};

// Reads through stream buffer iterators, which skip no whitespace, so the bytes come back exactly.
// A file that cannot be opened gives an empty result.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Puts a harness's selector byte in front of the input, where hex_reader and firmware_info look
// for it before they take the rest as data.
Bytes Prefixed(std::uint8_t first, const Bytes& rest) {
    Bytes bytes{first};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

// An empty result means the writer produced nothing; HexSeeds takes that as a failure.
Bytes HexText(const THexFile& image) {
    const std::string text = fuzz::WrittenHex(image);
    return {text.begin(), text.end()};
}

bool HexSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "hex_reader");
    // The size of the harness's image, with data beyond 64 KB.
    THexFile small(0x18000);
    // The cast wraps at 256: i = 37 gives 259, stored as 3. As 7 is odd, the first 256 steps yield
    // every byte value once.
    for (std::size_t i = 0; i < 300; ++i) {
        small.Bytes[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Past 0xFFFF, so the text needs an extended address record, yet still inside the 0x18000
    // bytes of the harness's image.
    small.Bytes[0x17000] = 0x12;
    THexFile large(0x120000);
    // Beyond what segment records can address (just under 0x110000), so it takes a linear record.
    // It also lies outside the harness's image.
    large.Bytes[0x110000] = 0x34;
    const Bytes smallText = HexText(small);
    const Bytes largeText = HexText(large);
    if (smallText.empty() || largeText.empty()) {
        return false;
    }
    // The first byte picks the way in: 0 a file, 1 memory, 2 a copy out of the archive;
    // 0x80 lifts the address limit.
    seeds.Add("written_file", Prefixed(0, smallText));
    seeds.Add("written_memory", Prefixed(1, smallText));
    seeds.Add("written_archive_copy", Prefixed(2, smallText));
    // The harness takes the first byte modulo 3 for the way in: 0x80 is 128, and 128 % 3 = 2, so
    // this text is read as an archive copy with the limit lifted.
    seeds.Add("written_linear_no_limit", Prefixed(0x80, largeText));
    seeds.Add("sample_hex", Prefixed(0, ReadBytes(Samples / "261201A_dci2_5.hex")));
    seeds.Add("sample_mot", Prefixed(1, ReadBytes(Samples / "261201A_dci2_5.mot")));
    return true;
}

// An archive as the updater builder writes one, behind a small host.
bool ArchiveSeed(TSeeds& seeds, const fs::path& work, std::string_view name,
                 const std::vector<std::pair<std::string, Bytes>>& files,
                 const std::vector<std::string>& empty) {
    const fs::path host = work / "host";
    // Opening truncates the file, so each seed starts from a plain host and not from the archive
    // saved by the previous call.
    std::ofstream(host, std::ios::binary) << std::string(300, 'h');
    CKaldo archive;
    // The host holds nothing but 300 letters here, so the result wanted is the one for a file
    // without an archive, 2; even 0 ends the seed.
    if (archive.Open(host, true) != 2) {
        return false;
    }
    // ImportFile takes a path, so the contents go to disk first. The stream is a temporary, closed
    // at the end of its statement, so the file is complete before it is imported.
    for (const auto& [file, bytes] : files) {
        const fs::path source = work / file;
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        if (archive.ImportFile("\\", source, file, std::nullopt, false, bytes.size()) != 0) {
            return false;
        }
    }
    for (const auto& file : empty) {
        if (archive.AddEmptyFile("\\", file) != 0) {
            return false;
        }
    }
    if (archive.Save() != 0) {
        return false;
    }
    // Read back only after Save, when the host carries the archive behind its 300 bytes.
    seeds.Add(name, ReadBytes(host));
    return true;
}

bool ArchiveSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "archive");
    // Beside the harness's folder, not in it, so that the host and the source files never become
    // seeds.
    const fs::path work = folder / "archive.work";
    fs::create_directories(work);
    const Bytes sample = ReadBytes(Samples / "261201A_dci2_5.hex");
    // The chain stops at the first archive that fails; its result is kept so that the work folder
    // is removed either way.
    const bool made =
        ArchiveSeed(seeds, work, "updater", {{"180601a_rs4.hex", sample}}, {"261215a_ZUT.exe"}) &&
        ArchiveSeed(seeds, work, "fuse_tester", {}, {"test2.tst", "261215a_ZUT.exe"}) &&
        ArchiveSeed(seeds, work, "raw_entry", {{"180601a_rs4.mot", Bytes(60, 'S')}},
                    {"261215a_ZUT.exe"});
    fs::remove_all(work);
    return made;
}

void SettingsSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "settings");
    IniFile written;
    written.WriteInteger(kSettingsSection, "Left", 100);
    written.WriteInteger(kSettingsSection, "Top", -20);
    written.WriteInteger(kSettingsSection, "Height", 121);
    written.WriteInteger(kSettingsSection, "Width", 862);
    written.WriteInteger(kSettingsSection, "ComPort", 3);
    written.WriteInteger(kSettingsSection, "Auto", 0);
    written.WriteInteger(kSettingsSection, "AutoDisconnect", 1);
    written.WriteInteger(kSettingsSection, "AutoUpload", 0);
    written.WriteString(kSettingsSection, "Dir", "/srv/firmware/180601a_rs4.hex");
    written.WriteString(kSettingsSection, "ScrambleKey", "0x4B");
    seeds.Add("written", written.Text());
    // Text the writer did not produce: comments of both kinds, a blank line, a $ number, a doubled
    // "\r" and a foreign section. The write after Parse then has to work on these lines.
    IniFile edited;
    edited.Parse("; edited elsewhere\r\n\r\n[BOOTLOADER]\r\nComPort=$0C\r\n# note\r\r\n"
                 "[Other]\r\nKey=value\r\n");
    edited.WriteInteger(kSettingsSection, "Auto", 1);
    seeds.Add("edited", edited.Text());
}

void SiteTableSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "site_table");
    const std::string_view table = data::AutoDirectoriesText();
    seeds.Add("built_in", table);
    std::string crlf;
    for (const char c : table) {
        // "a\nb" becomes "a\r\nb". A "\r" already in the table would be doubled, so this counts on
        // bare "\n" line ends.
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    seeds.Add("built_in_crlf", crlf);
}

void MarkerSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "marker_file");
    seeds.Add("station", "TEST_ENABLE\nPC12\n");
    seeds.Add("station_crlf_hex", "TEST_ENABLE\r\nPC 0x1f\r\n");
    seeds.Add("no_number", "TEST_ENABLE\n");
    seeds.Add("out_of_range", "TEST_ENABLE\nPC300\n");
}

Bytes InfoBytes(const FirmwareInfo& info) {
    return {info.begin(), info.end()};
}

// The time is fixed, not taken from the clock, so the block does not depend on when the seeds are
// made. UnitSeed loads the same block into the simulated unit.
FirmwareInfo WrittenInfo() {
    FirmwareInfo info = EmptyFirmwareInfo();
    SetFirmwareVersionMark(info, VersionMark{'a', 1, 6, 18});
    SetFirmwareProgrammedTime(info, 1'700'000'000);
    SetFirmwareSerialNumber(info, NewSerialNumber(0x5A, 12, 1'700'000'000));
    info[kInfoMarker] = 0x01;
    info[kInfoBootFlag] = kBootFlagStable;
    return info;
}

void FirmwareInfoSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "firmware_info");
    const FirmwareInfo info = WrittenInfo();
    const FirmwareInfo44 wide = FromFirmwareInfo(info);
    // The harness tests bit 0 of the first byte: 0 selects the 48-byte form, 1 the 44-byte form,
    // so each prefix must match the block behind it.
    seeds.Add("written", Prefixed(0, InfoBytes(info)));
    seeds.Add("written_wide", Prefixed(1, Bytes(wide.begin(), wide.end())));
    seeds.Add("empty", Prefixed(0, InfoBytes(EmptyFirmwareInfo())));
}

// The simulated unit's answers to what the link sends while it reads the unit.
bool UnitSeed(TSeeds& seeds, std::string_view name, const unitsim::UnitIdentity& identity,
              bool withInfo) {
    unitsim::UnitEngine::Options options;
    options.identity = identity;
    unitsim::UnitEngine engine(options);
    engine.PowerOn(std::chrono::steady_clock::now());
    if (withInfo) {
        const FirmwareInfo info = WrittenInfo();
        engine.SetFirmwareInfo(Bytes(info.begin(), info.end()));
    }
    fuzz::TAnswers answers;
    const bool read = fuzz::RunLinkAgainst([&](std::span<const std::uint8_t> sent) {
        Bytes answer;
        for (const std::uint8_t byte : sent) {
            if (auto reply = engine.OnByte(byte, std::chrono::steady_clock::now())) {
                if (reply->closeAfter >= 0) {
                    reply->bytes.resize(
                        std::min(reply->bytes.size(), static_cast<std::size_t>(reply->closeAfter)));
                }
                answer.insert(answer.end(), reply->bytes.begin(), reply->bytes.end());
            }
        }
        fuzz::AppendAnswer(answers, answer);
        return std::optional<Bytes>(answer);
    });
    if (!read) {
        std::cerr << "make_fuzz_seeds: the head read of " << name << " failed\n";
        return false;
    }
    seeds.Add(name, answers);
    return true;
}

// The first unit appears twice, without and with a firmware information block, so both outcomes of
// that read are in the corpus.
bool UnitSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "unit_answers");
    unitsim::UnitIdentity dci2 = unitsim::UnitIdentity::Atmega128();
    dci2.hwKey = 0x1010;
    dci2.customerVersion = 5;
    return UnitSeed(seeds, "atmega128", dci2, false) &&
           UnitSeed(seeds, "atmega128_programmed", dci2, true) &&
           UnitSeed(seeds, "atmega8", unitsim::UnitIdentity::Atmega8(), false) &&
           UnitSeed(seeds, "dspic30f4011", unitsim::UnitIdentity::DsPic30F4011(), true) &&
           UnitSeed(seeds, "sh7047", unitsim::UnitIdentity::Sh7047(), true);
}

// minisign's own files: the sample key and its two signatures.
void MinisignSeeds(const fs::path& folder) {
    TSeeds seeds(folder, "minisign");
    seeds.Add("public_key", fuzz::kSamplePublicKey);
    seeds.Add("prehashed_signature", fuzz::kSamplePrehashedSignature);
    seeds.Add("legacy_signature", fuzz::kSampleLegacySignature);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_fuzz_seeds FOLDER\n";
        return 2;
    }
    const fs::path folder = argv[1]; // NOLINT: argv as the system hands it over
    SettingsSeeds(folder);
    SiteTableSeeds(folder);
    MarkerSeeds(folder);
    FirmwareInfoSeeds(folder);
    MinisignSeeds(folder);
    if (!HexSeeds(folder) || !ArchiveSeeds(folder) || !UnitSeeds(folder)) {
        std::cerr << "make_fuzz_seeds: a seed could not be made\n";
        return 1;
    }
    return 0;
}
