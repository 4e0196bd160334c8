#include "qel/platform/library_directories.h"

#include <windows.h>
// The Unicode names of these two are macros of windows.h; the library's
// functions of the same names are meant here.
#undef GetDllDirectory
#undef SetDllDirectory

#include <algorithm>
#include <mutex>
#include <utility>

#include "qel/platform/win32/full_path_internal.h"

// The system keeps both settings itself (AddDllDirectory, SetDllDirectoryW)
// and applies them to every load with the matching search flags; the list
// here only remembers what was added, which the system cannot tell.

namespace qel::Platform {

namespace {

struct AddedDirectories {
  std::mutex mutex;
  std::vector<std::filesystem::path> folders;
};

// Never destroyed: modules may be loaded, and so the folders read, while
// other libraries run their static destructors.
AddedDirectories& TheAddedDirectories() {
  static AddedDirectories* directories = new AddedDirectories;
  return *directories;
}

// The system compares added folders as written; one spelling for each, its
// own full path (a share or a "\\?\" folder stays one).
std::filesystem::path SystemForm(const std::filesystem::path& folder) { return Win32::FullPath(folder); }

}  // namespace

bool AddLibraryDirectory(const std::filesystem::path& folder) {
  // A relative folder would change its meaning with the current directory,
  // and the system refuses one anyway.
  if (folder.empty() || !Win32::IsAbsolutePath(folder)) return false;
  const std::filesystem::path added = SystemForm(folder);
  AddedDirectories& directories = TheAddedDirectories();
  std::lock_guard lock(directories.mutex);
  if (std::ranges::find(directories.folders, added) != directories.folders.end()) return true;
  directories.folders.reserve(directories.folders.size() + 1);  // the system's list and ours agree
  if (AddDllDirectory(added.c_str()) == nullptr) return false;
  directories.folders.push_back(added);
  return true;
}

std::vector<std::filesystem::path> GetLibraryDirectories() {
  AddedDirectories& directories = TheAddedDirectories();
  std::lock_guard lock(directories.mutex);
  return directories.folders;
}

std::filesystem::path GetDllDirectory() {
  // The size the system asks for counts the terminating NUL.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetDllDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(std::wstring_view(buffer.c_str()).size());
      return buffer;
    }
    buffer.assign(length + 1, L'\0');
  }
}

void SetDllDirectory(const std::optional<std::filesystem::path>& folder) {
  if (!folder) {
    SetDllDirectoryW(nullptr);
    return;
  }
  // As given, with the system's separator: the system reads it at each
  // search, and a share keeps its two leading separators.
  SetDllDirectoryW(folder->empty() ? L"" : std::filesystem::path(*folder).make_preferred().c_str());
}

}  // namespace qel::Platform
