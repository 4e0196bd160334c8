#include <windows.h>

#include <string>

#include "tests/support/process_liveness.h"

namespace qel::testing {

namespace {

// A process that ended may still be open (and its id kept) while someone
// holds its handle: it counts as ended.
bool IsRunning(const std::string& id, DWORD waitMilliseconds) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id)));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, waitMilliseconds) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace

bool IsProcessRunning(const std::string& id) { return IsRunning(id, 0); }

bool ProcessEndsSoon(const std::string& id) { return !IsRunning(id, 1000); }

}  // namespace qel::testing
