/*
 * Reads the kernel's own count; the pseudo handle passed in adds nothing to it.
 */
#include <windows.h>

#include "tests/support/open_handles.h"

namespace qel::testing {

std::size_t OpenHandleCount() {
  DWORD count = 0;
  GetProcessHandleCount(GetCurrentProcess(), &count);
  return count;
}

}  // namespace qel::testing
