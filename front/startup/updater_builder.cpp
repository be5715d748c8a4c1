#include "front/startup/updater_builder.h"

#include "archive/host_path.h"
#include "archive/kaldo.h"
#include "front/firmware/firmware_signature.h"
#include "front/firmware/included_firmware.h"
#include "front/startup/app_mode.h"
#include "hexfile/hex.h"
#include "platform/atomic_file.h"
#include "platform/file_access.h"
#include "platform/unique_fd.h"
#include "product/firmware_name.h"
#include "product/hardware_table.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

namespace tarnwick {

namespace {

// The image the builder proves the firmware with; the loader's own address limit.
constexpr std::uint32_t kProofImageSize = 250'000;
constexpr int kNoCustomerSuffix = 255;

using Bytes = std::vector<std::uint8_t>;

UpdaterResult Stop(std::string text) {
    UpdaterResult result;
    result.ErrorText = std::move(text);
    return result;
}

std::string BareName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A regular file opened for reading; an invalid descriptor otherwise (a folder or a
// pipe cannot be copied into an updater).
UniqueFd OpenRegularFile(const std::filesystem::path& path) {
    UniqueFd fd = OpenFd(path, FdOpen::Read);
    const std::optional<FileFacts> facts = fd.Valid() ? FactsOfFd(fd.Get()) : std::nullopt;
    if (!facts || !facts->Regular) {
        return UniqueFd();
    }
    return fd;
}

std::int64_t FileLength(int fd) {
    const std::optional<FileFacts> facts = FactsOfFd(fd);
    return facts ? static_cast<std::int64_t>(facts->Size) : -1;
}

// A buffer of the file's length; false when it cannot be had.
bool Allocate(Bytes& buffer, std::int64_t length) {
    if (length < 0) {
        return false;
    }
    try {
        buffer.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool ReadWhole(int fd, Bytes& buffer) {
    return ReadAt(fd, 0, buffer) == buffer.size();
}

std::string AllocationError(const char* what, std::int64_t length) {
    return std::string(what) + " memory alocation error " + std::to_string(length) + " bytes";
}

// The file an output path names: the target of a symbolic link, as writing through
// the link would reach it.
std::filesystem::path ReplacedFile(const std::filesystem::path& output) {
    std::error_code ec;
    if (std::filesystem::is_symlink(output, ec)) {
        auto target = std::filesystem::weakly_canonical(output, ec);
        if (!ec) {
            return target;
        }
    }
    return output;
}

// A new file, or a regular file we may write: a device or a pipe is never replaced by an
// updater.
bool CanReplace(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        return true;
    }
    return std::filesystem::is_regular_file(file, ec) && MayWriteFile(file);
}

struct ReadBackFacts {
    const UpdaterRequest& Request;
    const Bytes& Executable;
    const Bytes& Firmware;
    const THexFile& Image; // the firmware as the builder loaded it from disk
};

// Why the file just written is not the updater it should be; empty when it is. The
// file is read as the start-up of the copy will read it.
std::string ReadBackProblem(const std::string& file, const ReadBackFacts& facts) {
    CKaldo archive;
    if (archive.Open(file, false) != 0 || archive.Root().Children.empty()) {
        return "no archive could be read back from the new file";
    }
    // The host's bytes up to the archive (its end, or an archive it carried itself).
    const auto kept = std::min<std::size_t>(facts.Executable.size(),
                                            static_cast<std::size_t>(archive.BaseOffset()));
    Bytes start(kept);
    UniqueFd fd = OpenFd(file, FdOpen::Read);
    if (!fd.Valid() || ReadAt(fd.Get(), 0, start) != start.size() ||
        !std::equal(start.begin(), start.end(), facts.Executable.begin())) {
        return "the new file does not start with the executable";
    }
    const AppModeDecision decision = DecideAppMode(archive);
    if (facts.Request.FuseTester) {
        return decision.AppMode == kAppModeFuseTester
                   ? std::string()
                   : "the new file would not start as a fuse tester";
    }
    if (decision.AppMode != kAppModeUpdater) {
        return "the new file would not start as an updater: its start-up accepts no firmware "
               "entry named like \"" +
               SplitPath(facts.Request.Firmware.string()).Name + "\"";
    }
    const auto included = ExportIncludedFirmware(archive, decision.IncludedFirmwareName);
    if (!included || *included != facts.Firmware) {
        return "the firmware read back from the archive differs from the firmware file";
    }
    THexFile image(kProofImageSize);
    if (!LoadIncludedFirmware(image, archive, decision.IncludedFirmwareName)) {
        return "the updater could not read its firmware: " + std::string(image.Message());
    }
    if (image.Bytes != facts.Image.Bytes) {
        return "the updater would read its firmware differently from the firmware file";
    }
    return {};
}

} // namespace

bool HasUpdaterVersionMark(std::string_view firmwareName) {
    if (firmwareName.size() < 8) {
        return false;
    }
    for (std::size_t i = 0; i < 6; ++i) {
        if (firmwareName[i] < '0' || firmwareName[i] > '9') {
            return false;
        }
    }
    return firmwareName[6] >= '@' && firmwareName[6] <= 'z' && firmwareName[7] == '_';
}

std::string AcceptedKeyList(const std::filesystem::path& firmwarePath) {
    std::string list;
    for (const std::uint16_t key : UpdaterKeyList()) {
        const FirmwareNameCheck check =
            CheckFirmwareName(key, kNoCustomerSuffix, std::nullopt, firmwarePath, kAppModeNormal);
        if (check.Bits == 0) {
            std::array<char, 16> hex{};
            (void)std::snprintf(hex.data(), hex.size(), "0x%04x(", key);
            list += hex.data() + check.HardwareName + ") ";
        }
    }
    return list;
}

std::string UpdaterOutputPath(std::string_view firmwarePath) {
    const auto replaceFrom = [firmwarePath](std::size_t at, std::string_view tail) {
        return std::string(firmwarePath.substr(0, at)) + std::string(tail);
    };
    if (const auto at = firmwarePath.find("_HW1.mot"); at != std::string_view::npos) {
        return replaceFrom(at, "_Al_box_uploader.exe");
    }
    if (const auto at = firmwarePath.find("_HW2.mot"); at != std::string_view::npos) {
        return replaceFrom(at, "_plastic_box_uploader.exe");
    }
    auto at = firmwarePath.find(".hex");
    if (at == std::string_view::npos) {
        at = firmwarePath.find(".mot");
    }
    return replaceFrom(at == std::string_view::npos ? firmwarePath.size() : at, "_uploader.exe");
}

UpdaterResult CreateUpdater(const UpdaterRequest& request) {
    const bool updater = !request.FuseTester;
    const std::string firmwarePath = request.Firmware.string();
    const std::string firmwareName = BareName(firmwarePath);
    std::string accepted;
    if (updater) {
        if (!HasUpdaterVersionMark(firmwareName)) {
            return Stop("Hex name missing version mark - yymmddx-\n" + firmwareName);
        }
        accepted = AcceptedKeyList(request.Firmware);
        if (accepted.empty()) {
            return Stop("Hex name not accepted\n" + firmwareName);
        }
    }
    if (request.BuildMark.empty()) {
        return Stop("Exe name missing version mark - yymmddx\n" + request.Executable.string());
    }
    const std::filesystem::path output =
        request.Output ? *request.Output
                       : std::filesystem::path(updater ? UpdaterOutputPath(firmwarePath) : "");

    const UniqueFd exe = OpenRegularFile(request.Executable);
    if (!exe.Valid()) {
        return Stop("Exe file can't be open ! \n" + request.Executable.string());
    }
    UniqueFd firmware;
    if (updater) {
        firmware = OpenRegularFile(request.Firmware);
        if (!firmware.Valid()) {
            return Stop("Hex file can't be open ! \n" + firmwarePath);
        }
    }
    // The new file is made beside the output and replaces it only once it has been
    // read back, so a failure never leaves a half-written updater under the output's name.
    const std::filesystem::path replaced = ReplacedFile(output);
    std::optional<TAtomicFile> temp;
    if (!output.empty() && CanReplace(replaced)) {
        temp.emplace(replaced, TempNaming::TmpSuffix);
    }
    if (!temp || !temp->Open()) {
        return Stop("Output file can't be open ! \n" + output.string());
    }

    Bytes exeBytes;
    const std::int64_t exeLength = FileLength(exe.Get());
    if (!Allocate(exeBytes, exeLength)) {
        return Stop(AllocationError("EXE", exeLength));
    }
    Bytes firmwareBytes;
    if (updater) {
        const std::int64_t firmwareLength = FileLength(firmware.Get());
        if (!Allocate(firmwareBytes, firmwareLength)) {
            return Stop(AllocationError("HEX", firmwareLength));
        }
    }
    if (!ReadWhole(exe.Get(), exeBytes)) {
        return Stop("EXE load error");
    }
    if (updater && !ReadWhole(firmware.Get(), firmwareBytes)) {
        return Stop("HEX load error");
    }
    // The read-back below holds the archive's copy to these bytes, so what was checked is
    // what the updater carries.
    if (updater && request.Trust.Configured) {
        const SignatureCheck check =
            CheckSignature(std::string_view(reinterpret_cast<const char*>(firmwareBytes.data()),
                                            firmwareBytes.size()),
                           request.Firmware, request.Trust);
        if (SignatureRefuses(check)) {
            return Stop(std::string(SignatureVerdictText(check.Verdict)) + "\n" +
                        SignatureSubjectText(check));
        }
    }
    THexFile image(kProofImageSize);
    if (updater && LoadHex(image, request.Firmware) != 0) {
        return Stop("HEX load error\n" + std::string(image.Message()));
    }
    if (!WriteAll(temp->Fd(), exeBytes) || !CopyRunnableMode(exe.Get(), temp->Fd()) ||
        !temp->Close()) {
        return Stop("EXE store error");
    }

    // The archive steps report nothing one by one: the read-back below decides.
    // A host that carries an archive of its own (an updater named as host) keeps its
    // program; its entries are not carried over, the new archive takes their place.
    CKaldo archive;
    (void)archive.Open(temp->Path(), true);
    archive.Clear();
    if (updater) {
        const HostFileInfo info = GetFileInfo(request.Firmware);
        if (info.Kind == 1) {
            (void)archive.ImportFile("\\", request.Firmware, SplitPath(firmwarePath).Name,
                                     info.Time, false, info.Size);
        }
    } else {
        (void)archive.AddEmptyFile("\\", kFuseTesterMarker);
    }
    (void)archive.AddEmptyFile("\\", request.BuildMark + "_ZUT.exe");
    (void)archive.Save();

    const char* what = updater ? "UPLOADER" : "FUSE TESTER";
    UpdaterResult result;
    result.OutputPath = output;
    result.Detail =
        ReadBackProblem(temp->Path().string(), {request, exeBytes, firmwareBytes, image});
    if (result.Detail.empty() && !temp->Commit()) {
        return Stop("Output file can't be open ! \n" + output.string());
    }
    result.Created = result.Detail.empty();
    if (result.Created) {
        result.StatusText = std::string(what) + " succesfully created";
        result.AcceptedList = accepted;
    } else {
        result.StatusText = std::string(what) + " wasn't succesfully created !!!";
    }
    return result;
}

} // namespace tarnwick
