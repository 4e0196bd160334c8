#include "qel/platform/dynamic_library.h"

#include <dlfcn.h>

#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "qel/platform/library_directories.h"
#include "qel/platform/linux/elf_dependencies_internal.h"

namespace qel::Platform {

namespace {

// What the loader says of a name that opens nothing; it writes no name
// before it when the name is empty.
constexpr std::string_view kNoSuchModule = "cannot open shared object file: No such file or directory";

std::string TakeLoaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

// Dependencies loaded ahead of a module, each with one reference of ours.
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

  void Add(void* module) { m_modules.push_back(module); }
  [[nodiscard]] bool Empty() const noexcept { return m_modules.empty(); }

 private:
  std::vector<void*> m_modules;
};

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

std::vector<std::filesystem::path> SearchFolders(const std::filesystem::path& path, unsigned search) {
  std::vector<std::filesystem::path> folders;
  if ((search & kSearchModuleFolder) != 0 && path.has_parent_path()) folders.push_back(path.parent_path());
  if ((search & kSearchAddedDirectories) != 0)
    for (auto& folder : GetLibraryDirectories()) folders.push_back(std::move(folder));
  if ((search & kSearchDllDirectory) != 0)
    if (auto folder = GetDllDirectory(); !folder.empty()) folders.push_back(std::move(folder));
  return folders;
}

bool IsRegularFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// Loads, from the first of `folders` that holds a loadable copy, every
// library that `module` needs and the process does not have yet, its own
// needs first. Names that no folder holds are left to the dynamic loader,
// which may find them on its own search path or report them missing.
void PreloadNeeded(const std::filesystem::path& module, const std::vector<std::filesystem::path>& folders,
                   std::set<std::string>& visited, PreloadedDependencies& preloaded) {
  for (const std::string& name : Linux::ReadNeededLibraries(module)) {
    if (name.find('/') != std::string::npos || !visited.insert(name).second) continue;
    if (FindLoadedLibrary(name) != nullptr) continue;
    for (const auto& folder : folders) {
      std::filesystem::path candidate = folder / name;
      if (!IsRegularFile(candidate)) continue;
      PreloadNeeded(candidate, folders, visited, preloaded);
      // A copy that does not load (another machine's, say) is passed over,
      // as the dynamic loader passes over incompatible libraries.
      if (void* dependency = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        preloaded.Add(dependency);
        break;
      }
      (void)::dlerror();
    }
  }
}

}  // namespace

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
    // The dynamic loader would fault on the pages missing from such a file;
    // it is refused in the loader's own words for a file it finds too short.
    if (Linux::IsCutShort(path)) {
      error = path.native() + ": file too short";
      return nullptr;
    }
  }
  // The loader's own search comes first; the folders we were given serve
  // only the dependencies it cannot find, so a module that loads without
  // them costs nothing extra.
  if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  error = TakeLoaderError();

  const std::vector<std::filesystem::path> folders = SearchFolders(path, search);
  if (folders.empty()) return nullptr;
  PreloadedDependencies preloaded;
  std::set<std::string> visited;
  PreloadNeeded(path, folders, visited, preloaded);
  if (preloaded.Empty()) return nullptr;  // nothing changed: the first answer stands

  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module != nullptr)
    error.clear();
  else
    error = TakeLoaderError();
  return module;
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
