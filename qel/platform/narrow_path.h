// A path from narrow text, read the way the system's own narrow file
// functions read a file name.
#pragma once

#include <filesystem>
#include <string_view>

namespace qel::Platform {

/// The path that the narrow file functions take `text` to name: its bytes
/// unchanged where paths are bytes (Linux); on Windows the text decoded in
/// their code page, which is UTF-8 while the C runtime's locale is, and
/// otherwise the ANSI code page, or the OEM one after SetFileApisToOEM.
/// Throws std::filesystem::filesystem_error (std::errc::illegal_byte_sequence)
/// for bytes invalid in that code page, and std::bad_alloc.
[[nodiscard]] std::filesystem::path PathFromNarrowText(std::string_view text);

}  // namespace qel::Platform
