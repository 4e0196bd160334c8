// A program that does not link the library but loads it at run time, as a
// plugin host would (dlopen on Linux, LoadLibraryW on Windows), and checks
// that unloading it (dlclose, FreeLibrary) writes the unload marker then,
// not at exit.
//
//   dlopen_test_program [keep] LIBRARY MARKER [ARGUMENT...]
//
// Exit status 0 when the marker was absent while the library was loaded and
// present once it was gone; otherwise a message says what went wrong. With
// "keep" the program ends with the library still loaded, once it has seen
// no marker while it was.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/module_loading.h"

namespace {

int Fail(int status, const char* message) {
  std::printf("%s\n", message);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const bool keep = argc > 1 && std::string_view(argv[1]) == "keep";
  if (argc < 3 + keep) return Fail(2, "usage: dlopen_test_program [keep] LIBRARY MARKER [ARGUMENT...]");
  const std::filesystem::path library = argv[1 + keep];
  const std::filesystem::path marker = argv[2 + keep];
  void* module = qel::testing::OpenModule(library);
  if (module == nullptr) return Fail(3, qel::testing::ModuleError().c_str());
  if (std::filesystem::exists(marker)) return Fail(4, "marker written while the library was loaded");
  if (keep) return Fail(0, "ok");
  if (!qel::testing::CloseModule(module)) return Fail(5, qel::testing::ModuleError().c_str());
  if (qel::testing::IsLoaded(library)) return Fail(6, "library still loaded after it was unloaded");
  if (!std::filesystem::exists(marker)) return Fail(7, "no marker after the library was unloaded");
  return Fail(0, "ok");
}
