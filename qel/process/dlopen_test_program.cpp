// A program that does not link the library but loads it at run time, as a
// plugin host would (dlopen on Linux, LoadLibraryW on Windows), and checks
// that unloading it (dlclose, FreeLibrary) writes the unload marker then,
// not at exit.
//
//   dlopen_test_program LIBRARY MARKER [ARGUMENT...]
//
// Exit status 0 when the marker was absent while the library was loaded and
// present once it was gone; otherwise a message says what went wrong.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

int Fail(int status, const char* message) {
  std::printf("%s\n", message);
  return status;
}

#if defined(_WIN32)
using Module = HMODULE;
Module Load(const std::filesystem::path& library) { return LoadLibraryW(library.c_str()); }
bool Unload(Module module) { return FreeLibrary(module) != FALSE; }
bool IsLoaded(const std::filesystem::path& library) { return GetModuleHandleW(library.c_str()) != nullptr; }
std::string LastError() { return "error " + std::to_string(GetLastError()); }
#else
using Module = void*;
Module Load(const std::filesystem::path& library) { return ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL); }
bool Unload(Module module) { return ::dlclose(module) == 0; }
bool IsLoaded(const std::filesystem::path& library) {
  return ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr;
}
std::string LastError() { return ::dlerror(); }
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail(2, "usage: dlopen_test_program LIBRARY MARKER [ARGUMENT...]");
  const std::filesystem::path library = argv[1];
  const std::filesystem::path marker = argv[2];
  const Module module = Load(library);
  if (module == nullptr) return Fail(3, LastError().c_str());
  if (std::filesystem::exists(marker)) return Fail(4, "marker written while the library was loaded");
  if (!Unload(module)) return Fail(5, LastError().c_str());
  if (IsLoaded(library)) return Fail(6, "library still loaded after it was unloaded");
  if (!std::filesystem::exists(marker)) return Fail(7, "no marker after the library was unloaded");
  return Fail(0, "ok");
}
