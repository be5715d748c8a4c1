#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// Text is UTF-8 inside the program; Windows' own calls take and give UTF-16. These two are
// the only conversions, made at each call. Invalid input becomes U+FFFD.
std::wstring WideOfUtf8(std::string_view text);
std::string Utf8OfWide(std::wstring_view text);

// The system's words for a Win32 error code, in UTF-8, without the closing line break.
std::string SystemErrorText(unsigned long code);

} // namespace tarnwick
