// Conversions between the library's strings and std::filesystem::path.
//
//   std::filesystem::path folder = qel::IO::ToFsPath(qel::WString(L"scans"));
//   qel::WString shown = qel::IO::FsPathToWide(folder / "cloud.e57");
//
// On Linux paths are UTF-8 byte strings, so wide text is converted to and
// from UTF-8. An unpaired surrogate in wide text is kept as its three-byte
// form, so FsPathToWide(ToFsPath(w)) gives back every wide text w without
// NUL; and ToFsPath(FsPathToWide(p)) gives back every path p that converts,
// so that two file names never read as the same wide text. On Windows paths
// are UTF-16, and the wide functions copy the units unchanged. All three
// functions use their argument's text up to its first NUL.
#pragma once

#include <filesystem>

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel::IO {

/// The path's text as UTF-16. On Linux, throws
/// std::filesystem::filesystem_error (errc::illegal_byte_sequence) when the
/// path's bytes are not UTF-8, as a
/// name read from a disk written under another encoding can be, or as a
/// surrogate pair spelled in two three-byte forms (CESU-8) is: that name
/// would read as the character whose four-byte form is another name.
/// Nothing is replaced or dropped silently. The three-byte form of a lone
/// surrogate, which ToFsPath writes, reads as that unit.
[[nodiscard]] QEL_API WString FsPathToWide(const std::filesystem::path& path);

/// The path the narrow text names for the system's narrow file functions:
/// on Linux its bytes unchanged, the file system's own narrow form; on
/// Windows the text read in the code page of those functions (UTF-8 while
/// the C runtime's locale is UTF-8, else the ANSI code page, or the OEM one
/// after SetFileApisToOEM), throwing std::filesystem::filesystem_error
/// (errc::illegal_byte_sequence) for bytes invalid there.
[[nodiscard]] QEL_API std::filesystem::path ToFsPath(const String& text);

/// A path holding the wide text: on Linux converted to UTF-8, throwing
/// std::filesystem::filesystem_error (errc::illegal_byte_sequence) for a unit
/// above U+10FFFF, which no path can hold; on Windows unchanged.
[[nodiscard]] QEL_API std::filesystem::path ToFsPath(const WString& text);

}  // namespace qel::IO
