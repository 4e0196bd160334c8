#include "qel/platform/file_reader.h"

namespace qel::Platform {

std::ptrdiff_t FileReader::Read(void* buffer, std::size_t size) noexcept {
  if (m_handle == kClosed || m_failed) return -1;
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  // A read may return less than asked (pipes, signals); keep going until the
  // buffer is full or the file ends, so callers see whole buffers.
  while (filled < size) {
    const std::ptrdiff_t got = ReadOnce(bytes + filled, size - filled);
    if (got < 0) {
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
