// The file a narrow file name names, as the system's own narrow file calls
// read the name. The library's functions that take a file name as narrow
// text (LoggerExtended::ToFile) turn it into a path here once, so that what
// they check, what they open and the names they derive from it are the same
// file as the one the C runtime's fopen would open.
//
//   const std::filesystem::path file = qel::Platform::PathOfNarrowFileName(fileName);
#pragma once

#include <filesystem>

namespace qel::Platform {

/// The path of the NUL-terminated narrow file name `name`: on Windows the
/// name decoded from the code page in which the narrow Win32 and C runtime
/// file calls read it (the ANSI code page, or the OEM one after
/// SetFileApisToOEM); elsewhere its bytes as they are. Throws
/// std::filesystem::filesystem_error (a std::system_error, with
/// errc::illegal_byte_sequence) when `name` holds a byte sequence that the
/// code page does not define: such a name names no file, and a narrow call
/// would open another one. Throws std::bad_alloc when memory runs out.
[[nodiscard]] std::filesystem::path PathOfNarrowFileName(const char* name);

}  // namespace qel::Platform
