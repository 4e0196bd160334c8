// The library's own list of folders that its module loads search for
// dependencies, and its own DLL directory setting.
//
//   qel::Platform::AddLibraryDirectory("/opt/viewer/lib");   // for good
//   qel::Platform::SetDllDirectory("/opt/viewer/codecs");    // until changed
//
// The dynamic loader reads its own search path only when the process starts,
// so these are kept here and applied by OpenLibrary (dynamic_library.h).
// Both are process-wide and safe to use from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace qel::Platform {

/// Appends an absolute folder to the list, for the rest of the process.
/// Returns false, and changes nothing, for an empty or relative path. A
/// folder already in the list keeps its place.
[[nodiscard]] bool AddLibraryDirectory(const std::filesystem::path& folder);

/// The added folders, in the order they were added.
[[nodiscard]] std::vector<std::filesystem::path> GetLibraryDirectories();

/// The DLL directory; empty when none is set.
[[nodiscard]] std::filesystem::path GetDllDirectory();

/// Makes `folder` the DLL directory; nothing gives the system's default
/// search back. An empty folder sets none as well, except that on Windows
/// it also takes the current folder out of the standard search while it is
/// set.
void SetDllDirectory(const std::optional<std::filesystem::path>& folder);

}  // namespace qel::Platform
