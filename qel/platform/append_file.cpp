// What an append-only file is on every system: a descriptor (on Windows a
// handle in its place) that moves from one owner to the next.
#include "qel/platform/append_file.h"

#include <utility>

namespace qel::Platform {

AppendFile::AppendFile(AppendFile&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    m_descriptor = std::exchange(other.m_descriptor, -1);
  }
  return *this;
}

}  // namespace qel::Platform
