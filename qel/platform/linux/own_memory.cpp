#include "qel/platform/linux/own_memory_internal.h"

#include <sys/uio.h>
#include <unistd.h>

namespace qel::Platform::Linux {

// process_vm_readv reports an unreadable address as an error (EFAULT) or as
// a short count, where a plain load would fault. A process may always read
// itself this way, whatever its ptrace restrictions.
std::size_t ReadOwnMemory(void* to, std::uintptr_t from, std::size_t size) noexcept {
  if (size == 0) return 0;
  const iovec local{to, size};
  const iovec remote{reinterpret_cast<void*>(from), size};
  const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  return copied > 0 ? static_cast<std::size_t>(copied) : 0;
}

}  // namespace qel::Platform::Linux
