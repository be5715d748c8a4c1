#include "platform/unique_file.h"

#include "platform/windows/wide_text.h"

namespace tarnwick {

UniqueFile OpenFile(const std::filesystem::path& path, const char* mode) {
    const std::wstring wideMode = WideOfUtf8(mode);
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the UniqueFile owns it
    return UniqueFile(::_wfopen(path.c_str(), wideMode.c_str()));
}

} // namespace tarnwick
