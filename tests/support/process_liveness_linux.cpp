#include "tests/support/process_liveness.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace qel::testing {

bool IsProcessRunning(const std::string& id) {
  // The state follows the command name in parentheses, which may hold blanks.
  std::ifstream stat("/proc/" + id + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t state = line.rfind(')') + 2;
  return state < line.size() && line[state] != 'Z' && line[state] != 'X';
}

bool ProcessEndsSoon(const std::string& id) {
  for (int i = 0; i < 100 && IsProcessRunning(id); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !IsProcessRunning(id);
}

}  // namespace qel::testing
