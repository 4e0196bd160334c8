// The module loader of Linux: glibc's dynamic loader through dlopen, with
// its error texts, and the ELF check of module files cut short.
#include "qel/platform/dynamic_library.h"

#include <dlfcn.h>

#include "qel/platform/linux/elf_cut_short_internal.h"

namespace qel::Platform {

namespace {

std::string TakeLoaderError() {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::string_view ModuleExtension() noexcept { return ".so"; }

std::string_view NoSuchModuleText() noexcept {
  // What the loader says of a name that opens nothing; it writes no name
  // before it when the name is empty.
  return "cannot open shared object file: No such file or directory";
}

bool NamesAModuleFile(const std::filesystem::path& path) noexcept {
  return path.native().find('/') != std::string::npos;
}

// A pipe or a device is a file here, whose status says what it is.
bool NamesADevice(const std::filesystem::path&) noexcept { return false; }

bool IsModuleCutShort(const std::filesystem::path& path) { return Linux::IsCutShort(path); }

// The loader's search cannot be told about folders once the process runs:
// the portable policy finds what it misses.
void* LoadModuleNow(const std::filesystem::path& file, unsigned /*search*/, std::string& error) {
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) error = TakeLoaderError();
  return module;
}

std::optional<std::string> MissingLibraryOf(const std::string& loaderError) {
  // glibc's loader writes the name first, as the module that needs it spells
  // it, then ": " and the reason, in the language of the locale; a name it
  // searched for has no slash, while every message about a file it found
  // names the file's path.
  const std::size_t end = loaderError.find(": ");
  if (end == 0 || end == std::string::npos) return std::nullopt;
  std::string name = loaderError.substr(0, end);
  if (name.find('/') != std::string::npos) return std::nullopt;
  return name;
}

void* FindLoadedModule(const std::filesystem::path& path) noexcept {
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
