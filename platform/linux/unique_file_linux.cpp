#include "platform/unique_file.h"

namespace tarnwick {

UniqueFile OpenFile(const std::filesystem::path& path, const char* mode) {
    return UniqueFile(std::fopen(path.c_str(), mode)); // NOLINT(cppcoreguidelines-owning-memory)
}

} // namespace tarnwick
