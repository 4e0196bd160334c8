#include "qel/platform/dynamic_library.h"

#include <dlfcn.h>

#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "qel/platform/library_directories.h"
#include "qel/platform/linux/elf_cut_short_internal.h"

namespace qel::Platform {

namespace {

// What the loader says of a name that opens nothing; it writes no name
// before it when the name is empty.
constexpr std::string_view kNoSuchModule = "cannot open shared object file: No such file or directory";

std::string TakeLoaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

// Loads `file` with every symbol bound at once; null with the loader's text
// in `error` when it does not load.
void* LoadNow(const std::filesystem::path& file, std::string& error) {
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) error = TakeLoaderError();
  return module;
}

// A name with a slash names a file; the loader looks any other name up on
// its search path.
bool NamesAFile(const std::filesystem::path& path) { return path.native().find('/') != std::string::npos; }

// True when `path` exists but is no regular file. The loader opens what it
// is given, and opening a pipe waits for a writer; this only asks for the
// file's status. Anything whose status cannot be read is left to the
// loader, which cannot open it either.
bool IsOtherThanRegularFile(const std::filesystem::path& path) noexcept {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
}

// The name of the library whose absence made a load fail, or none. glibc's
// loader writes the name first, as the module that needs it spells it, then
// ": " and the reason, in the language of the locale; a name it searched for
// has no slash, while every message about a file it found names the file's
// path.
std::optional<std::string> MissingLibrary(const std::string& loaderError) {
  const std::size_t end = loaderError.find(": ");
  if (end == 0 || end == std::string::npos) return std::nullopt;
  std::string name = loaderError.substr(0, end);
  if (name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

// Libraries loaded ahead of a module, each with one reference of ours.
// Once the module is open it holds its dependencies itself, so ours are
// dropped; if it failed to open, dropping them unloads them again.
class PreloadedDependencies {
 public:
  PreloadedDependencies() = default;
  PreloadedDependencies(const PreloadedDependencies&) = delete;
  PreloadedDependencies& operator=(const PreloadedDependencies&) = delete;
  ~PreloadedDependencies() {
    for (auto module = m_modules.rbegin(); module != m_modules.rend(); ++module) ::dlclose(*module);
  }

  // Takes over the reference; it is dropped at once if it cannot be kept.
  void Add(void* module) {
    try {
      m_modules.push_back(module);
    } catch (...) {
      ::dlclose(module);
      throw;
    }
  }

 private:
  std::vector<void*> m_modules;
};

// Completes a load that failed because the loader could not find a library:
// loads that library from the first of the folders that holds a copy which
// loads, and tries again, as often as the loader names another. The loader
// finds each library of the tree by its own search first (run paths, its
// cache, the system folders), and the folders supply only what it misses,
// whichever library of the tree needs it, however the loader found that
// one.
class DependencySearch {
 public:
  explicit DependencySearch(std::vector<std::filesystem::path> folders) : m_folders(std::move(folders)) {}

  // Opens `file`, which the loader failed to open with `error`. Null when
  // the folders do not help, with the reason in `error`: the loader's, or
  // why the folders' copy of what it missed did not load.
  void* Complete(const std::filesystem::path& file, std::string& error) {
    while (Supply(MissingLibrary(error), error)) {
      if (void* module = LoadNow(file, error)) {
        error.clear();
        return module;
      }
    }
    return nullptr;
  }

 private:
  // Loads the library `name` from the first folder whose copy loads. False
  // when the name was tried already, no folder holds a copy (`reason` is
  // left as it is) or none loads (`reason` says why the last did not).
  bool Supply(const std::optional<std::string>& name, std::string& reason) {
    if (!name || m_refused || !m_tried.insert(*name).second) return false;
    for (const auto& folder : m_folders) {
      const std::filesystem::path candidate = folder / *name;
      std::error_code error;
      if (!std::filesystem::is_regular_file(candidate, error)) continue;
      // The loader would fault on the missing pages. It stops at a file it
      // finds too short itself, and so does this search.
      if (Linux::IsCutShort(candidate)) {
        m_refused = true;
        reason = candidate.native() + ": file too short";
        return false;
      }
      std::string loaderError;
      void* library = LoadNow(candidate, loaderError);
      if (library == nullptr) library = Complete(candidate, loaderError);
      if (library != nullptr) {
        m_preloaded.Add(library);
        return true;
      }
      reason = std::move(loaderError);
      if (m_refused) return false;
      // A copy that does not load (another machine's, say) is passed over,
      // as the loader passes over incompatible libraries.
    }
    return false;
  }

  std::vector<std::filesystem::path> m_folders;
  std::set<std::string> m_tried;
  bool m_refused = false;  // a copy was cut short: the whole load fails
  PreloadedDependencies m_preloaded;
};

std::vector<std::filesystem::path> SearchFolders(const std::filesystem::path& path, unsigned search) {
  std::vector<std::filesystem::path> folders;
  if ((search & kSearchModuleFolder) != 0 && path.has_parent_path()) folders.push_back(path.parent_path());
  if ((search & kSearchAddedDirectories) != 0)
    for (auto& folder : GetLibraryDirectories()) folders.push_back(std::move(folder));
  if ((search & kSearchDllDirectory) != 0)
    if (auto folder = GetDllDirectory(); !folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

}  // namespace

std::string_view ModuleExtension() noexcept { return ".so"; }

void* OpenLibrary(const std::filesystem::path& path, unsigned search, std::string& error) {
  error.clear();
  // dlopen would hand out the executable itself for an empty name.
  if (path.empty()) {
    error = kNoSuchModule;
    return nullptr;
  }
  if (NamesAFile(path)) {
    if (IsOtherThanRegularFile(path)) {
      error = path.native() + ": not a regular file";
      return nullptr;
    }
    // Refused in the loader's own words for a file it finds too short.
    if (Linux::IsCutShort(path)) {
      error = path.native() + ": file too short";
      return nullptr;
    }
  }
  // The loader's own search comes first; the folders we were given serve
  // only the libraries it cannot find, so a module that loads without them
  // costs nothing extra.
  if (void* module = LoadNow(path, error)) return module;
  DependencySearch dependencies(SearchFolders(path, search));
  return dependencies.Complete(path, error);
}

void* FindLoadedLibrary(const std::filesystem::path& path) noexcept {
  // dlopen would hand out the executable itself for an empty name.
  if (path.empty()) return nullptr;
  // The loader opens a file that no loaded module's name matches, to compare
  // the file itself; what is no regular file is no loaded module.
  if (NamesAFile(path) && IsOtherThanRegularFile(path)) return nullptr;
  // RTLD_NOLOAD hands out a reference like any dlopen; drop it again so that
  // finding a module never keeps it in the process. RTLD_LAZY leaves the
  // module's binding mode as it is.
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module == nullptr) {
    (void)::dlerror();
    return nullptr;
  }
  ::dlclose(module);
  return module;
}

void* FindSymbol(void* module, const char* name) noexcept {
  void* address = ::dlsym(module, name);
  if (address == nullptr) (void)::dlerror();
  return address;
}

void CloseLibrary(void* module) noexcept {
  if (::dlclose(module) != 0) (void)::dlerror();
}

}  // namespace qel::Platform
