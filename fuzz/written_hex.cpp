#include "fuzz/written_hex.h"

#include "hexfile/hex.h"

#include <sys/mman.h>

#include <cstdio>
#include <memory>

namespace tarnwick::fuzz {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const {
        (void)std::fclose(file); // NOLINT(cppcoreguidelines-owning-memory): this deleter owns it
    }
};

} // namespace

std::string WrittenHex(const THexFile& image) {
    // A file in memory: the writer wants a FILE, the harnesses want no disk.
    const int fd = ::memfd_create("tarnwick-fuzz-hex", MFD_CLOEXEC);
    const std::unique_ptr<std::FILE, FileCloser> file(fd >= 0 ? ::fdopen(fd, "w+") : nullptr);
    if (!file || WriteRecords(image, file.get()) != 0 || std::fflush(file.get()) != 0) {
        return {};
    }
    std::rewind(file.get());
    std::string text;
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

} // namespace tarnwick::fuzz
