/*
 * Overwrites a file in place with one block of bytes, creating it if needed. Since opening
 * truncates it, a false result can leave it empty or partly written.
 */
#include "qel/platform/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qel::Platform {

bool ReplaceFileContent(const char* path, const void* data, std::size_t size) noexcept {
  const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) return false;
  const char* next = static_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0) {
    const ssize_t written = ::write(descriptor, next, left);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes also ends the loop, which could otherwise spin forever.
    if (written <= 0) break;
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  // A failing close can report a write the kernel could not complete.
  const bool closed = ::close(descriptor) == 0;
  return left == 0 && closed;
}

}  // namespace qel::Platform
