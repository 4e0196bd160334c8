// A path from narrow text, read the way the system's own narrow file
// functions read a file name. The library's functions that take a file name
// as narrow text (ToFsPath, LoggerExtended::ToFile) turn it into a path
// here once, so that what they check, what they open and the names they
// derive from it are the file the C runtime's fopen would open.
//
//   const std::filesystem::path file = qel::Platform::PathFromNarrowText(fileName);
#pragma once

#include <filesystem>
#include <string_view>

namespace qel::Platform {

/// The path that the narrow file functions take `text` to name: its bytes
/// unchanged where paths are bytes (Linux); on Windows the text decoded in
/// their code page, which is UTF-8 while the C runtime's locale is, and
/// otherwise the ANSI code page, or the OEM one after SetFileApisToOEM.
/// Throws std::filesystem::filesystem_error (std::errc::illegal_byte_sequence)
/// for bytes invalid in that code page: such text names no file, and a
/// narrow call would open another one; filename_too_long for text longer
/// than the system's calls take; std::bad_alloc.
[[nodiscard]] std::filesystem::path PathFromNarrowText(std::string_view text);

}  // namespace qel::Platform
