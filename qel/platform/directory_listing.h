// The entries of one folder, as the file system lists them.
//
//   if (auto entries = qel::Platform::ListDirectory(folder))
//     for (const auto& entry : *entries) use(entry.name, entry.type);
//
// The standard directory iterator would serve as well, but it keeps its
// state in a shared_ptr whose type information the library would then
// export, and other libraries that bind to it keep the library from ever
// unloading.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qel::Platform {

struct DirectoryEntry {
  enum class Type {
    RegularFile,
    Other,    // a folder, a device, a pipe, ...
    Unknown,  // a symbolic link, or a file system that does not tell: ask its status
  };
  std::filesystem::path::string_type name;  // in the system's own form: bytes on Linux, UTF-16 on Windows
  Type type;
};

/// The entries of `folder` other than "." and "..", in the file system's
/// order; nothing when the folder cannot be opened. An error in the middle
/// of the listing throws std::filesystem::filesystem_error naming
/// "directory_iterator::operator++", as the standard iterator's does.
[[nodiscard]] std::optional<std::vector<DirectoryEntry>> ListDirectory(const std::filesystem::path& folder);

}  // namespace qel::Platform
