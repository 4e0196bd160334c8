// Devices that a name alone stands for, wherever the name is used: Windows'
// NUL, CON, COM1 and the like, which no file status finds (the standard
// library reports NUL as missing), unlike Linux's /dev/null.
#pragma once

#include <filesystem>

namespace qel::tool {

/// Whether `path` opens a device of that kind: on Windows a name of a
/// console or serial device ("NUL", "nul.txt", "C:\data\CON"); on Linux
/// never, as its devices have a status of their own.
[[nodiscard]] bool IsDeviceName(const std::filesystem::path& path);

}  // namespace qel::tool
