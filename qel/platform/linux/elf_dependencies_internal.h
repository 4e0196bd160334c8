// The names of the libraries an ELF module needs (its DT_NEEDED entries),
// read from the file without loading it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qel::Platform::Linux {

/// The needed library names of the 64-bit ELF file at `path`, in the order
/// the file lists them. Empty when the file cannot be read, is no ELF module
/// of this machine, or is malformed; the dynamic loader then reports the
/// problem itself when it opens the file.
[[nodiscard]] std::vector<std::string> ReadNeededLibraries(const std::filesystem::path& path);

/// True when `path` is a regular file holding a 64-bit ELF module of this
/// machine whose loadable segments reach past the end of the file, as an
/// interrupted copy leaves it. The dynamic loader maps such a file and then
/// faults (SIGBUS) on the missing pages instead of reporting an error.
/// Never waits on a pipe or a device.
[[nodiscard]] bool IsCutShort(const std::filesystem::path& path);

}  // namespace qel::Platform::Linux
