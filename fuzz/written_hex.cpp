#include "fuzz/written_hex.h"

#include "hexfile/hex.h"
#include "platform/file_read.h"
#include "platform/unique_fd.h"
#include "platform/unique_file.h"

#include <sys/mman.h>

#include <cstdio>
#include <string>

namespace tarnwick::fuzz {

std::string WrittenHex(const THexFile& image) {
    // A file in memory: the writer wants a FILE, the harnesses want no disk.
    UniqueFd memory(::memfd_create("tarnwick-fuzz-hex", MFD_CLOEXEC));
    const UniqueFile file(memory.Valid() ? ::fdopen(memory.Get(), "w+") : nullptr);
    if (!file) {
        return {};
    }
    const int fd = memory.Release(); // the stream owns it now
    if (WriteRecords(image, file.get()) != 0 || std::fflush(file.get()) != 0) {
        return {};
    }
    FileContents written = ReadFileContents("/proc/self/fd/" + std::to_string(fd));
    return written.Status == FileReadStatus::Read ? std::move(written.Bytes) : std::string();
}

} // namespace tarnwick::fuzz
