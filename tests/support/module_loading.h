// Test support: loading, finding and unloading a module as a host of the
// library would, without it: dlopen on Linux, LoadLibraryW on Windows.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <filesystem>
#include <string>

namespace qel::testing {

/// The system's own handle of the module at `path` that the process has
/// loaded, or null; takes no reference.
inline void* FindModule(const std::filesystem::path& path) {
#if defined(_WIN32)
  return GetModuleHandleW(path.lexically_normal().make_preferred().c_str());
#else
  void* module = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (module != nullptr) ::dlclose(module);
  return module;
#endif
}

/// True when the process has the module at `path` loaded; takes no reference.
inline bool IsLoaded(const std::filesystem::path& path) { return FindModule(path) != nullptr; }

/// Loads the module at `path` with every symbol bound: one reference of the
/// caller's, or null (ModuleError says why).
inline void* OpenModule(const std::filesystem::path& path) {
#if defined(_WIN32)
  return LoadLibraryW(path.lexically_normal().make_preferred().c_str());
#else
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

/// The address of the export `name` of `module`, or null.
inline void* ModuleSymbol(void* module, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
  return ::dlsym(module, name);
#endif
}

/// Gives back a reference OpenModule took; false when the system refused.
inline bool CloseModule(void* module) {
#if defined(_WIN32)
  return FreeLibrary(static_cast<HMODULE>(module)) != FALSE;
#else
  return ::dlclose(module) == 0;
#endif
}

/// Why the last of these calls failed, in the system's words or its code.
inline std::string ModuleError() {
#if defined(_WIN32)
  return "error " + std::to_string(GetLastError());
#else
  const char* text = ::dlerror();
  return text != nullptr ? text : "no error";
#endif
}

}  // namespace qel::testing
