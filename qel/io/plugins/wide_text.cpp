/*
 * Converts between text and wide units through std::filesystem::path, with a byte-by-byte fallback
 * when decoding throws.
 */
#include <string>
#include <system_error>

#include "qel/io/plugins/wide_text_internal.h"

namespace qel::IO::detail {

WString Utf8TextToWide(std::string_view text) {
  try {
    const std::u16string units = std::filesystem::path(text).u16string();
    return WString(units.begin(), units.end());
  } catch (const std::system_error&) {
    WString shown;
    shown.reserve(text.size());
    // The byte must be unsigned: as a negative char, 0xE9 would pass the ASCII test.
    for (unsigned char byte : text) shown.push_back(byte < 0x80 ? static_cast<wchar_t>(byte) : L'\xFFFD');
    return shown;
  }
}

std::filesystem::path WideToPath(const WString& text) {
  return std::filesystem::path(std::u16string(text.begin(), text.end()));
}

}  // namespace qel::IO::detail
