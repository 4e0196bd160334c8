// A plugin host that does not link the library: it loads log_test_module,
// which leaves records queued in a logger it never destroys, unloads it, and
// checks that the library left the process and that nothing of it runs on.
//
//   log_unload_test_program MODULE LIBRARY FILE RECORDS
//
// Exit status 0 and "ok" when all went well; otherwise a message says what
// went wrong. The test then counts the records in FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tests/support/module_loading.h"

namespace {

int Fail(int status, const char* message) {
  std::printf("%s\n", message);
  return status;
}

// The module's logger, kept reachable for leak checkers.
void* volatile g_logger = nullptr;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return Fail(2, "usage: log_unload_test_program MODULE LIBRARY FILE RECORDS");
  void* module = qel::testing::OpenModule(argv[1]);
  if (module == nullptr) return Fail(3, qel::testing::ModuleError().c_str());
  using LogAndLeave = void* (*)(const char*, int);
  const auto logAndLeave = reinterpret_cast<LogAndLeave>(qel::testing::ModuleSymbol(module, "LogAndLeave"));
  if (logAndLeave == nullptr) return Fail(4, qel::testing::ModuleError().c_str());
  g_logger = logAndLeave(argv[3], std::atoi(argv[4]));
  if (g_logger == nullptr) return Fail(5, "no file output");
  if (!qel::testing::CloseModule(module)) return Fail(6, qel::testing::ModuleError().c_str());
  if (qel::testing::IsLoaded(argv[2])) return Fail(7, "library still loaded after unloading the module");
  // A writer thread still running now would run code that is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return Fail(0, "ok");
}
