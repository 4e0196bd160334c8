// A program built against the installed library, through the CMake package
// or through pkg-config: it must compile from the installed headers alone,
// link, and keep the C library's malloc (the library allocator never
// replaces the process's).
#include <dlfcn.h>
#include <qel/qel.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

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

  Dl_info info{};
  void* processMalloc = dlsym(RTLD_DEFAULT, "malloc");
  if (processMalloc == nullptr || dladdr(processMalloc, &info) == 0 || info.dli_fname == nullptr) {
    std::puts("cannot tell where malloc comes from");
    return 1;
  }
  if (std::strstr(info.dli_fname, "mimalloc") != nullptr) {
    std::printf("malloc resolves to %s instead of the C library\n", info.dli_fname);
    return 1;
  }
  std::printf("%s ok: %d numbers, malloc from %s\n", text.c_str(), static_cast<int>(numbers.size()), info.dli_fname);
  return 0;
}
