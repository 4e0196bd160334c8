// The library's policy over the operating system's module loader: which
// files are never handed to it, and where the dependencies it cannot find
// are looked for and in which order. The loader's own calls are the
// backend's (linux/dynamic_library.cpp, win32/dynamic_library.cpp).
#include "qel/platform/dynamic_library.h"

#include <optional>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "qel/platform/library_directories.h"

namespace qel::Platform {

namespace {

// The text of `path` in the loader's texts, which are UTF-8: the bytes
// themselves where paths are bytes, the UTF-8 form where they are UTF-16.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// True when `path` exists but is no regular file. The loader opens what it
// is given, and opening a pipe waits for a writer; this only asks for the
// file's status. Anything whose status cannot be read is left to the
// loader, which cannot open it either.
bool IsOtherThanRegularFile(const std::filesystem::path& path) noexcept {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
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
    for (auto module = m_modules.rbegin(); module != m_modules.rend(); ++module) CloseLibrary(*module);
  }

  // Takes over the reference; it is dropped at once if it cannot be kept.
  void Add(void* module) {
    try {
      m_modules.push_back(module);
    } catch (...) {
      CloseLibrary(module);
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
  DependencySearch(std::vector<std::filesystem::path> folders, unsigned search)
      : m_folders(std::move(folders)), m_search(search) {}

  // Opens `file`, which the loader failed to open with `error`. Null when
  // the folders do not help, with the reason in `error`: the loader's, or
  // why the folders' copy of what it missed did not load.
  void* Complete(const std::filesystem::path& file, std::string& error) {
    while (Supply(MissingLibraryOf(error), error)) {
      if (void* module = LoadModuleNow(file, m_search, error)) {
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
      if (IsModuleCutShort(candidate)) {
        m_refused = true;
        reason = PathText(candidate) + ": file too short";
        return false;
      }
      std::string loaderError;
      void* library = LoadModuleNow(candidate, m_search, loaderError);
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
  unsigned m_search;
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

void* OpenLibrary(const std::filesystem::path& path, unsigned search, std::string& error) {
  error.clear();
  // The loader would hand out the executable itself for an empty name.
  if (path.empty()) {
    error = NoSuchModuleText();
    return nullptr;
  }
  if (NamesADevice(path)) {
    error = PathText(path) + ": not a regular file";
    return nullptr;
  }
  if (NamesAModuleFile(path)) {
    if (IsOtherThanRegularFile(path)) {
      error = PathText(path) + ": not a regular file";
      return nullptr;
    }
    // Refused in the loader's own words for a file it finds too short.
    if (IsModuleCutShort(path)) {
      error = PathText(path) + ": file too short";
      return nullptr;
    }
  }
  // The loader's own search comes first; the folders we were given serve
  // only the libraries it cannot find, so a module that loads without them
  // costs nothing extra.
  if (void* module = LoadModuleNow(path, search, error)) return module;
  DependencySearch dependencies(SearchFolders(path, search), search);
  return dependencies.Complete(path, error);
}

void* FindLoadedLibrary(const std::filesystem::path& path) noexcept {
  // The loader would hand out the executable itself for an empty name.
  if (path.empty()) return nullptr;
  // The loader opens a file that no loaded module's name matches, to compare
  // the file itself; what is no regular file is no loaded module.
  if (NamesADevice(path) || (NamesAModuleFile(path) && IsOtherThanRegularFile(path))) return nullptr;
  return FindLoadedModule(path);
}

}  // namespace qel::Platform
