// File names for the library's functions that take them as narrow text
// (LoggerExtended::ToFile): its bytes on Linux, the ANSI code page on
// Windows, as the C runtime's fopen reads them there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qel::tool {

/// `path` in the narrow form; nothing on Windows when a character of it has
/// no form in the ANSI code page (it would name another file).
[[nodiscard]] std::optional<std::string> NarrowFileName(const std::filesystem::path& path);

}  // namespace qel::tool
