#include "qel/platform/narrow_file_name.h"

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace qel::Platform {

// CreateFileA and the runtime's fopen decode a narrow name in the file
// calls' code page; the standard library's own narrow-path conversion goes
// by the C runtime's locale instead ("C": every byte the unit of its value),
// which names another file for every byte the two read differently.
std::filesystem::path PathOfNarrowFileName(const char* name) {
  const std::string_view bytes(name);
  if (bytes.empty()) return {};
  const auto failure = [](std::errc reason) {
    return std::filesystem::filesystem_error("the file name is no text in the code page of the narrow file calls",
                                             std::make_error_code(reason));
  };
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw failure(std::errc::filename_too_long);
  const UINT codePage = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int length = static_cast<int>(bytes.size());
  const int count = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (count > 0) {
    std::wstring wide(static_cast<std::size_t>(count), L'\0');
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), count) == count)
      return std::filesystem::path(std::move(wide));
  }
  throw failure(std::errc::illegal_byte_sequence);
}

}  // namespace qel::Platform
