// Whether an ELF module file was cut short, read from the file without
// loading it.
#pragma once

#include <filesystem>

namespace qel::Platform::Linux {

/// True when `path` is a regular file holding a 64-bit ELF module of this
/// machine whose loadable segments reach past the end of the file, as an
/// interrupted copy leaves it. The dynamic loader maps such a file and then
/// faults (SIGBUS) on the missing pages instead of reporting an error. False
/// for whole modules and for everything else (no such file, no access, not
/// a regular file, not such a module, a header cut short): the loader
/// reports those itself, or they are no module at all. Never waits on a
/// pipe or a device.
[[nodiscard]] bool IsCutShort(const std::filesystem::path& path);

}  // namespace qel::Platform::Linux
