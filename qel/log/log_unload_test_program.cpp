// A plugin host that does not link the library: it loads log_test_module,
// which leaves records queued in a logger it never destroys, and then
//
//   log_unload_test_program unload MODULE LIBRARY FILE RECORDS
//     unloads it, and checks that the library left the process and that
//     nothing of it runs on;
//   log_unload_test_program exit MODULE LIBRARY FILE RECORDS
//     returns from main, and logs "after R" 100 times through the module in
//     an exit handler that runs once the library is done (registered before
//     the library was loaded; on Windows the host's handlers run first).
//
// Exit status 0 and "ok" when all went well; otherwise a message says what
// went wrong. The test then counts the records in FILE.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/module_loading.h"

namespace {

int Fail(int status, const char* message) {
  std::printf("%s\n", message);
  return status;
}

// The module's logger, kept reachable for leak checkers, and its LogMore.
void* volatile g_logger = nullptr;
using LogMore = void (*)(void*, const char*);
LogMore g_logMore = nullptr;

void LogAfterTheLibrary() {
  if (g_logger == nullptr) return;
  for (int record = 0; record < 100; ++record) g_logMore(g_logger, ("after " + std::to_string(record)).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 || (std::strcmp(argv[1], "unload") != 0 && std::strcmp(argv[1], "exit") != 0))
    return Fail(2, "usage: log_unload_test_program unload|exit MODULE LIBRARY FILE RECORDS");
  const bool unload = std::strcmp(argv[1], "unload") == 0;
  if (!unload && std::atexit(&LogAfterTheLibrary) != 0) return Fail(8, "no exit handler");
  void* module = qel::testing::OpenModule(argv[2]);
  if (module == nullptr) return Fail(3, qel::testing::ModuleError().c_str());
  using LogAndLeave = void* (*)(const char*, int);
  const auto logAndLeave = reinterpret_cast<LogAndLeave>(qel::testing::ModuleSymbol(module, "LogAndLeave"));
  g_logMore = reinterpret_cast<LogMore>(qel::testing::ModuleSymbol(module, "LogMore"));
  if (logAndLeave == nullptr || g_logMore == nullptr) return Fail(4, qel::testing::ModuleError().c_str());
  g_logger = logAndLeave(argv[4], std::atoi(argv[5]));
  if (g_logger == nullptr) return Fail(5, "no file output");
  if (!unload) return Fail(0, "ok");
  if (!qel::testing::CloseModule(module)) return Fail(6, qel::testing::ModuleError().c_str());
  if (qel::testing::IsLoaded(argv[3])) return Fail(7, "library still loaded after unloading the module");
  // A writer thread still running now would run code that is gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return Fail(0, "ok");
}
