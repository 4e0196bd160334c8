#include "qel/platform/file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qel::Platform {

FileReader::~FileReader() {
  if (m_descriptor >= 0) ::close(m_descriptor);
}

bool FileReader::Open(const std::filesystem::path& path) noexcept {
  if (m_descriptor >= 0) return false;
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;
  // The whole file is read once, front to back: let the kernel read ahead
  // generously and not keep it on the active page lists. Only a hint.
  (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  m_descriptor = descriptor;
  return true;
}

std::ptrdiff_t FileReader::Read(void* buffer, std::size_t size) noexcept {
  if (m_descriptor < 0 || m_failed) return -1;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  // read may return less than asked (pipes, signals); keep going until the
  // buffer is full or the file ends, so callers see whole buffers.
  while (filled < size) {
    const ssize_t got = ::read(m_descriptor, bytes + filled, size - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The bytes already read are delivered; the error comes with the
      // next call.
      if (filled == 0) return -1;
      m_failed = true;
      break;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<std::ptrdiff_t>(filled);
}

}  // namespace qel::Platform
