/*
 * Asks the system for this process's and the whole machine's physical memory use, in bytes; a
 * failed query gives a value-initialised result.
 */
#include "qel/platform/memory_status.h"

#include <windows.h>
#include <psapi.h>

namespace qel::Platform {

ProcessMemory ReadProcessMemory() noexcept {
  PROCESS_MEMORY_COUNTERS counters{};
  // The system checks this size to know the structure's layout, so it is set before the call.
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters) == FALSE) return {};
  return {.resident = counters.WorkingSetSize, .peakResident = counters.PeakWorkingSetSize};
}

SystemMemory ReadSystemMemory() noexcept {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (GlobalMemoryStatusEx(&status) == FALSE) return {};
  return {.total = status.ullTotalPhys, .available = status.ullAvailPhys};
}

}  // namespace qel::Platform
