#include "qel/platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace qel::Platform {

namespace {

std::error_code LastError() noexcept { return {errno, std::generic_category()}; }

}  // namespace

std::error_code AppendFile::Open(const char* path, bool truncate) noexcept {
  Close();
  // O_NONBLOCK makes opening a FIFO without a reader fail with ENXIO instead
  // of waiting for one; writes block again afterwards, as on any file.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  if (truncate) flags |= O_TRUNC;
  int descriptor = -1;
  do {
    descriptor = ::open(path, flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) return LastError();
  const int status = ::fcntl(descriptor, F_GETFL);
  if (status < 0 || ::fcntl(descriptor, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const std::error_code error = LastError();
    ::close(descriptor);
    return error;
  }
  m_descriptor = descriptor;
  return {};
}

void AppendFile::Close() noexcept {
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  if (m_descriptor >= 0) ::close(std::exchange(m_descriptor, -1));
}

std::error_code AppendFile::Write(const void* data, std::size_t size, std::size_t& written) noexcept {
  written = 0;
  if (m_descriptor < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  const char* next = static_cast<const char*>(data);
  while (written < size) {
    const ssize_t count = ::write(m_descriptor, next + written, size - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A write that makes no progress would loop for ever.
    if (count == 0) return std::make_error_code(std::errc::io_error);
    written += static_cast<std::size_t>(count);
  }
  return {};
}

bool AppendFile::IsRegularFile() const noexcept {
  struct stat status {};
  return m_descriptor >= 0 && ::fstat(m_descriptor, &status) == 0 && S_ISREG(status.st_mode);
}

std::uint64_t AppendFile::Size() const noexcept {
  struct stat status {};
  if (m_descriptor < 0 || ::fstat(m_descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  return static_cast<std::uint64_t>(status.st_size);
}

bool AppendFile::IsAt(const char* path) const noexcept {
  struct stat open {};
  struct stat named {};
  if (m_descriptor < 0 || ::fstat(m_descriptor, &open) != 0 || ::stat(path, &named) != 0) return false;
  return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

}  // namespace qel::Platform
