// A program built against the installed library, through the CMake package
// or through pkg-config: it must compile from the installed headers alone,
// link, and keep the C library's malloc (the library allocator never
// replaces the process's).
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <qel/qel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#if defined(_WIN32)
extern "C" void* (*__imp_malloc)(std::size_t);
#endif

namespace {

// The file of the module the process's malloc comes from, or empty.
std::string MallocModule() {
#if defined(_WIN32)
  // The program's own malloc is a jump through its import table, whose
  // entry the loader filled with the address of the C library's (or of
  // whatever redirected it).
  HMODULE module = nullptr;
  char name[MAX_PATH] = {};
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCSTR>(__imp_malloc), &module) == FALSE ||
      GetModuleFileNameA(module, name, sizeof name) == 0)
    return {};
  return name;
#else
  Dl_info info{};
  void* processMalloc = dlsym(RTLD_DEFAULT, "malloc");
  if (processMalloc == nullptr || dladdr(processMalloc, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
#endif
}

}  // namespace

int main() {
  qel::Vector<int> numbers{1, 2, 3};
  qel::String text = "consumer";
  bool raised = false;
  try {
    (void)qel::Malloc(std::numeric_limits<std::size_t>::max());
  } catch (const qel::Exception::CriticalException& e) {
    raised = std::strcmp(e.what(), "qel::Exception::E_NotEnoughMemory") == 0;
  }
  if (!raised) {
    std::puts("E_NotEnoughMemory did not reach the consumer");
    return 1;
  }

  const std::string mallocModule = MallocModule();
  if (mallocModule.empty()) {
    std::puts("cannot tell where malloc comes from");
    return 1;
  }
  if (mallocModule.find("mimalloc") != std::string::npos) {
    std::printf("malloc resolves to %s instead of the C library\n", mallocModule.c_str());
    return 1;
  }
  std::printf("%s ok: %d numbers, malloc from %s\n", text.c_str(), static_cast<int>(numbers.size()),
              mallocModule.c_str());
  return 0;
}
