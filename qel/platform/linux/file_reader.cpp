#include "qel/platform/file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qel::Platform {

namespace {

int DescriptorOf(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

FileReader::~FileReader() {
  if (m_handle != kClosed) ::close(DescriptorOf(m_handle));
}

bool FileReader::Open(const std::filesystem::path& path) noexcept {
  if (m_handle != kClosed) return false;
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return false;
  // The whole file is read once, front to back: let the kernel read ahead
  // generously and not keep it on the active page lists. Only a hint.
  (void)::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
  m_handle = descriptor;
  return true;
}

std::ptrdiff_t FileReader::ReadOnce(void* buffer, std::size_t size) noexcept {
  for (;;) {
    const ssize_t got = ::read(DescriptorOf(m_handle), buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace qel::Platform
