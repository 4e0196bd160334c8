#include "qel/platform/dynamic_library.h"

#include <windows.h>

#include <system_error>

#include "qel/platform/win32/full_path_internal.h"
#include "qel/platform/win32/win32_error_internal.h"

// The module loader of Windows: LoadLibraryExW, GetModuleHandleW and the
// system's error texts. The system's loader finds a module's dependencies
// itself: in the module's own folder, in the folders given to
// AddDllDirectory and in the DLL directory, as the search flags of each
// load say, so the portable dependency search never has anything to add.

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
// the system's full path, without "." or "..", with backslashes; a share or
// a "\\?\" path stays one. A bare name stays a name, which the loader
// looks up as such.
std::filesystem::path LoaderForm(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return path;
  return Win32::FullPath(path);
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

std::string_view NoSuchModuleText() noexcept {
  // The system's text for ERROR_MOD_NOT_FOUND, made once: the loader is never
  // asked for an empty name, which would give the executable itself.
  static const std::string text = Win32::SystemErrorText(ERROR_MOD_NOT_FOUND, L"");
  return text;
}

bool NamesAModuleFile(const std::filesystem::path& path) noexcept {
  // Either separator, or a drive ("C:name"), makes it a path.
  return path.has_root_name() || path.native().find_first_of(L"/\\") != std::wstring::npos;
}

bool NamesADevice(const std::filesystem::path& path) noexcept { return Win32::NamesADevice(path); }

// The system's loader refuses a module cut short itself, with its own text.
bool IsModuleCutShort(const std::filesystem::path&) { return false; }

void* LoadModuleNow(const std::filesystem::path& file, unsigned search, std::string& error) {
  const std::filesystem::path form = LoaderForm(file);
  HMODULE module = nullptr;
  {
    const QuietLoaderErrors quiet;
    const DWORD flags = SearchFlags(search, Win32::IsAbsolutePath(form));
    module = flags == 0 ? LoadLibraryW(form.c_str()) : LoadLibraryExW(form.c_str(), nullptr, flags);
  }
  if (module == nullptr) error = Win32::SystemErrorText(GetLastError(), form.native());
  return module;
}

// The system's loader finds every dependency itself.
std::optional<std::string> MissingLibraryOf(const std::string&) { return std::nullopt; }

void* FindLoadedModule(const std::filesystem::path& path) noexcept {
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
