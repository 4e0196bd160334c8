/*
 * Counts the entries of /proc/self/fd, among them the descriptor the walk itself holds open.
 */
#include <filesystem>
#include <iterator>

#include "tests/support/open_handles.h"

namespace qel::testing {

std::size_t OpenHandleCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

}  // namespace qel::testing
