#include "qel/platform/dynamic_library.h"

#include <windows.h>

#include <system_error>

#include "qel/platform/win32/win32_error_internal.h"

// The system loader finds a module's dependencies itself: in the module's
// own folder, in the folders given to AddDllDirectory and in the DLL
// directory, as the search flags of each load say. Nothing of the Linux
// loader's own dependency search is needed here.

namespace qel::Platform {

namespace {

// The system's search for the flags OpenLibrary is given. Any restricted
// search also keeps the system's default folders (the application's folder
// and System32).
DWORD SearchFlags(unsigned search, bool fullPath) {
  if (search == kStandardSearch) return 0;  // LoadLibraryW's own order, the DLL directory included
  DWORD flags = LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  // Only a full path has a folder of its own to search.
  if ((search & kSearchModuleFolder) != 0 && fullPath) flags |= LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR;
  // The system searches the DLL directory together with the added folders.
  if ((search & (kSearchAddedDirectories | kSearchDllDirectory)) != 0) flags |= LOAD_LIBRARY_SEARCH_USER_DIRS;
  return flags;
}

// The form of `path` the loader takes and compares with the modules loaded:
// absolute, without "." or "..", with backslashes. A bare name stays a name,
// which the loader looks up as such.
std::filesystem::path LoaderForm(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return path;
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(path, error);
  if (error) full = path;
  return full.lexically_normal().make_preferred();
}

// No dialog box for a missing dependency or an unreadable medium while a
// module loads: the caller reports the failure.
class QuietLoaderErrors {
 public:
  QuietLoaderErrors() noexcept { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &m_previous); }
  ~QuietLoaderErrors() { SetThreadErrorMode(m_previous, nullptr); }
  QuietLoaderErrors(const QuietLoaderErrors&) = delete;
  QuietLoaderErrors& operator=(const QuietLoaderErrors&) = delete;

 private:
  DWORD m_previous = 0;
};

}  // namespace

std::string_view ModuleExtension() noexcept { return ".dll"; }

void* OpenLibrary(const std::filesystem::path& path, unsigned search, std::string& error) {
  error.clear();
  if (path.empty()) {
    error = Win32::SystemErrorText(ERROR_MOD_NOT_FOUND, path.native());
    return nullptr;
  }
  const std::filesystem::path file = LoaderForm(path);
  HMODULE module = nullptr;
  {
    const QuietLoaderErrors quiet;
    const DWORD flags = SearchFlags(search, file.is_absolute());
    module = flags == 0 ? LoadLibraryW(file.c_str()) : LoadLibraryExW(file.c_str(), nullptr, flags);
  }
  if (module == nullptr) error = Win32::SystemErrorText(GetLastError(), file.native());
  return module;
}

void* FindLoadedLibrary(const std::filesystem::path& path) noexcept {
  if (path.empty()) return nullptr;
  try {
    return GetModuleHandleW(LoaderForm(path).c_str());
  } catch (...) {
    return nullptr;
  }
}

void* FindSymbol(void* module, const char* name) noexcept {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void CloseLibrary(void* module) noexcept { FreeLibrary(static_cast<HMODULE>(module)); }

}  // namespace qel::Platform
