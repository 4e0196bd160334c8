// A program that does not link the library but loads it with dlopen, as a
// plugin host would, and checks that unloading it with dlclose writes the
// unload marker then, not at exit.
//
//   dlopen_test_program LIBRARY MARKER [ARGUMENT...]
//
// Exit status 0 when the marker was absent while the library was loaded and
// present once it was gone; otherwise a message says what went wrong.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>

namespace {

int Fail(int status, const char* message) {
  std::printf("%s\n", message);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Fail(2, "usage: dlopen_test_program LIBRARY MARKER [ARGUMENT...]");
  const char* library = argv[1];
  const char* marker = argv[2];
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return Fail(3, ::dlerror());
  if (::access(marker, F_OK) == 0) return Fail(4, "marker written while the library was loaded");
  if (::dlclose(handle) != 0) return Fail(5, ::dlerror());
  if (::dlopen(library, RTLD_NOW | RTLD_NOLOAD) != nullptr) return Fail(6, "library still loaded after dlclose");
  if (::access(marker, F_OK) != 0) return Fail(7, "no marker after dlclose");
  return Fail(0, "ok");
}
