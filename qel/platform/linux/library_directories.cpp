#include "qel/platform/library_directories.h"

#include <algorithm>
#include <mutex>

namespace qel::Platform {

namespace {

struct Directories {
  std::mutex mutex;
  std::vector<std::filesystem::path> added;
  std::filesystem::path dllDirectory;
};

// Never destroyed: modules may be loaded, and so the folders read, while
// other libraries run their static destructors.
Directories& TheDirectories() {
  static Directories* directories = new Directories;
  return *directories;
}

}  // namespace

bool AddLibraryDirectory(const std::filesystem::path& folder) {
  // A relative folder would change its meaning with the current directory.
  if (folder.empty() || !folder.is_absolute()) return false;
  Directories& directories = TheDirectories();
  std::lock_guard lock(directories.mutex);
  if (std::ranges::find(directories.added, folder) == directories.added.end()) directories.added.push_back(folder);
  return true;
}

std::vector<std::filesystem::path> GetLibraryDirectories() {
  Directories& directories = TheDirectories();
  std::lock_guard lock(directories.mutex);
  return directories.added;
}

std::filesystem::path GetDllDirectory() {
  Directories& directories = TheDirectories();
  std::lock_guard lock(directories.mutex);
  return directories.dllDirectory;
}

void SetDllDirectory(const std::optional<std::filesystem::path>& folder) {
  Directories& directories = TheDirectories();
  std::lock_guard lock(directories.mutex);
  // The loader never searches the current folder by itself: an empty
  // folder is no folder.
  directories.dllDirectory = folder.value_or(std::filesystem::path());
}

}  // namespace qel::Platform
