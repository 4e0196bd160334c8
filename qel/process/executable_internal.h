// How a path's file name splits into stem and extension, shared by the base
// name and the unload marker's name.
#pragma once

#include <cstddef>
#include <string_view>

namespace qel::detail {

/// The position in `path` where its file name's extension (the last "." and
/// what follows) begins, or the size of `path` when the file name has none.
/// As for a filesystem path: "." and ".." have no extension, nor has a name
/// whose only dot leads it (".profile").
[[nodiscard]] std::size_t ExtensionStart(std::wstring_view path) noexcept;

/// The position just after the last "/" of `path`, where its file name
/// begins; 0 when it has none.
[[nodiscard]] std::size_t FileNameStart(std::wstring_view path) noexcept;

}  // namespace qel::detail
