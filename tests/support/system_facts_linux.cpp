/*
 * Asks the kernel and the C library afresh on each call and keeps no state.
 */
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/system_facts.h"

namespace qel::testing {

std::uint64_t SystemProcessId() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t SystemThreadId() { return static_cast<std::uint64_t>(::gettid()); }

std::string SystemProgramArgument() {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string first;
  // The kernel ends each argument with a zero byte, so blanks inside the program's path stay part
  // of it.
  std::getline(cmdline, first, '\0');
  return first;
}

unsigned SystemProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Pid 0 means the calling thread. The call fails where the kernel's mask is larger than
  // cpu_set_t; the answer is then 0.
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  return static_cast<unsigned>(CPU_COUNT(&allowed));
}

std::string SystemThreadName() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return "(unreadable)";
  return name;
}

// Linux refuses a name of more than 15 bytes, and the old one stays.
void SetSystemThreadName(const char* name) { pthread_setname_np(pthread_self(), name); }

void SetEnvironmentEntry(const char* name, const char* value) { ::setenv(name, value, 1); }

void RemoveEnvironmentEntry(const char* name) { ::unsetenv(name); }

}  // namespace qel::testing
