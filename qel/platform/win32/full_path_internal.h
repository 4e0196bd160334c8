// The system's own reading of a path's form. The C++ library of MinGW-w64
// GCC 12 knows no root name but a drive ("C:"): it reads "\\server\share\a",
// "\\?\C:\a" and "\\.\pipe\a" as folders of the current drive, so its
// absolute, is_absolute and lexically_normal turn them into other paths.
// These ask the system instead.
#pragma once

#include <filesystem>

namespace qel::Platform::Win32 {

/// The full path the system makes of `path` (GetFullPathNameW): taken from
/// the current folder when relative, "." and ".." resolved, '/' turned into
/// '\', a reserved device name ("NUL", "COM1.dll") as its device
/// ("\\.\NUL"); a "\\?\" path is kept as written. `path` itself when the
/// system cannot make one. Throws std::bad_alloc.
[[nodiscard]] std::filesystem::path FullPath(const std::filesystem::path& path);

/// True when `path` is absolute by the system's rules: a drive with its root
/// ("C:\a"), a share ("\\server\share\a") or a device-namespace path
/// ("\\?\C:\a", "\\.\pipe\a"). "C:a" and "\a" depend on the current folder.
[[nodiscard]] bool IsAbsolutePath(const std::filesystem::path& path) noexcept;

/// True when `path` names something of the system's device namespace: a
/// pipe, a mailslot, a port, a console, a volume itself, or a reserved name
/// such as "NUL" in any folder. Opening such a name connects to it or waits
/// on it; what lies on a drive or a share ("\\?\C:\a", "\\.\C:\a",
/// "\\?\UNC\server\share\a", "\\?\Volume{...}\a") is no device.
[[nodiscard]] bool NamesADevice(const std::filesystem::path& path) noexcept;

}  // namespace qel::Platform::Win32
