#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "qel/platform/linux/proc_file_internal.h"

namespace qel::Platform::Linux {

namespace {

// Lines are read through a buffer of this size on the stack. Most lines of
// /proc files are short, but some are not: "Groups:" in /proc/self/status
// lists every supplementary group, tens of KiB for a process in thousands of
// them, ahead of the memory figures. A line longer than the buffer is judged
// by its head, where its key and number stand, and the rest is skipped.
constexpr std::size_t kLineBufferSize = 4 * 1024;

std::uint64_t NumberAfterColon(std::string_view rest) noexcept {
  const std::size_t digits = rest.find_first_not_of(" \t");
  if (digits == std::string_view::npos) return 0;
  std::uint64_t value = 0;
  // from_chars skips no blanks itself and stops at the first non-digit, so "  1234 kB" gives 1234.
  // A number too large for 64 bits gives 0.
  const auto [end, error] = std::from_chars(rest.data() + digits, rest.data() + rest.size(), value);
  return error == std::errc{} ? value : 0;
}

void ReadLine(std::string_view line, std::span<const std::string_view> keys, std::span<std::uint64_t> values) noexcept {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const auto key = std::find(keys.begin(), keys.end(), line.substr(0, colon));
  if (key == keys.end()) return;
  values[static_cast<std::size_t>(key - keys.begin())] = NumberAfterColon(line.substr(colon + 1));
}

}  // namespace

bool ReadProcNumbers(const char* path, std::span<const std::string_view> keys,
                     std::span<std::uint64_t> values) noexcept {
  std::fill(values.begin(), values.end(), 0);
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return false;
  char buffer[kLineBufferSize];
  std::size_t held = 0;         // the start of a line not yet ended, at the buffer's start
  bool inLongLine = false;      // the head of the current line was read already
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer + held, sizeof buffer - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view text(buffer, held + static_cast<std::size_t>(got));
    for (std::size_t lineEnd = text.find('\n'); lineEnd != std::string_view::npos; lineEnd = text.find('\n')) {
      if (!inLongLine) ReadLine(text.substr(0, lineEnd), keys, values);
      inLongLine = false;
      text.remove_prefix(lineEnd + 1);
    }
    if (text.size() == sizeof buffer) {
      if (!inLongLine) ReadLine(text, keys, values);
      inLongLine = true;
      held = 0;
    } else {
      std::memmove(buffer, text.data(), text.size());
      held = text.size();
    }
  }
  ::close(descriptor);
  if (!inLongLine) ReadLine(std::string_view(buffer, held), keys, values);
  return true;
}

}  // namespace qel::Platform::Linux
