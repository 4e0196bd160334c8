// The platform's path separators, and how a path's file name splits into
// stem and extension, shared by the executable's names, the unload marker's
// name and the debug files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace qel::detail {

/// The platform's separator: "/" on Linux, the backslash on Windows.
inline constexpr wchar_t kPathSeparator = std::filesystem::path::preferred_separator;
/// The other one of the two, which NormalizeSeparator replaces by the
/// platform's: a separator on Windows too, a plain character on Linux.
inline constexpr wchar_t kOtherPathSeparator = kPathSeparator == L'/' ? L'\\' : L'/';

/// The position in `path` where its file name's extension (the last "." and
/// what follows) begins, or the size of `path` when the file name has none.
/// As for a filesystem path: "." and ".." have no extension, nor has a name
/// whose only dot leads it (".profile").
[[nodiscard]] std::size_t ExtensionStart(std::wstring_view path) noexcept;

/// The position just after the last separator of `path` ("/", and on
/// Windows also the backslash), where its file name begins; 0 when it has none.
[[nodiscard]] std::size_t FileNameStart(std::wstring_view path) noexcept;

}  // namespace qel::detail
