// A host with a SIGSEGV handler of its own that loads the library with
// dlopen, lets a thread enable fault translation, unloads the library, and
// then faults: its own handler must run (exit status 42), not a handler
// whose code left the process with the library.
//
//   fault_handlers_unload_program LIBRARY
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

void HostHandler(int) { _exit(42); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct sigaction action {};
  action.sa_handler = &HostHandler;
  sigaction(SIGSEGV, &action, nullptr);

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::printf("%s\n", dlerror()), 3;
  using Enable = void (*)();
  auto enable = reinterpret_cast<Enable>(dlsym(library, "_ZN3qel9Exception14E_SEHException18EnableSEHExceptionEv"));
  if (enable == nullptr) return 4;
  std::thread(enable).join();
  if (dlclose(library) != 0 || dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) return 5;

  // A page without access: a real fault, which no sanitizer reports first.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 6;
  return *static_cast<volatile int*>(page);
}
