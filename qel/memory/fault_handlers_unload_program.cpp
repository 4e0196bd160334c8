// A host with a SIGSEGV handler and a terminate handler of its own that
// loads the library with dlopen, lets a thread turn on fault translation or
// crash reports, unloads the library, and then faults or calls
// std::terminate: its own handler must run (exit status 42 or 43), not a
// handler whose code left the process with the library.
//
//   fault_handlers_unload_program LIBRARY translation|crash-reports fault|terminate
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>

namespace {

void HostHandler(int) { _exit(42); }

[[noreturn]] void HostTerminate() { _exit(43); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  struct sigaction action {};
  action.sa_handler = &HostHandler;
  sigaction(SIGSEGV, &action, nullptr);
  std::set_terminate(&HostTerminate);

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return std::printf("%s\n", dlerror()), 3;
  using Enable = void (*)();
  const char* symbol = std::string_view(argv[2]) == "translation"
                           ? "_ZN3qel9Exception14E_SEHException18EnableSEHExceptionEv"
                           : "_ZN3qel3Crt18EnableCrashReportsEv";
  auto enable = reinterpret_cast<Enable>(dlsym(library, symbol));
  if (enable == nullptr) return 4;
  std::thread(enable).join();
  if (dlclose(library) != 0 || dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) != nullptr) return 5;

  if (std::string_view(argv[3]) == "terminate") std::terminate();
  // A page without access: a real fault, which no sanitizer reports first.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 6;
  return *static_cast<volatile int*>(page);
}
