/*
 * Picks named numbers out of "key: number" text files such as those in /proc. The head of the file
 * is read into a stack buffer, split into lines, and each line's key is compared with the wanted
 * ones.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "qel/platform/linux/proc_file_internal.h"

namespace qel::Platform::Linux {

namespace {

// /proc/self/status and /proc/meminfo are about 1.5 KiB and the figures
// asked for stand in their first half, so a cut-off tail loses nothing.
constexpr std::size_t kProcFileCapacity = 8 * 1024;

// Reads up to `capacity` bytes; nothing when the file cannot be opened.
std::string_view ReadHead(const char* path, char* buffer, std::size_t capacity, bool& opened) noexcept {
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  opened = descriptor >= 0;
  if (!opened) return {};
  std::size_t length = 0;
  while (length < capacity) {
    const ssize_t got = ::read(descriptor, buffer + length, capacity - length);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file; the bytes gathered so far are still
    // used.
    if (got <= 0) break;
    length += static_cast<std::size_t>(got);
  }
  ::close(descriptor);
  // The view points into the caller's buffer and is valid only as long as that is.
  return {buffer, length};
}

std::uint64_t NumberAfterColon(std::string_view rest) noexcept {
  const std::size_t digits = rest.find_first_not_of(" \t");
  if (digits == std::string_view::npos) return 0;
  std::uint64_t value = 0;
  // from_chars skips no blanks itself and stops at the first non-digit, so "  1234 kB" gives 1234.
  // A number too large for 64 bits gives 0.
  const auto [end, error] = std::from_chars(rest.data() + digits, rest.data() + rest.size(), value);
  return error == std::errc{} ? value : 0;
}

}  // namespace

// `values` needs at least as many elements as `keys`. The result tells only whether the file
// opened; a key that was not found leaves its value at 0.
bool ReadProcNumbers(const char* path, std::span<const std::string_view> keys,
                     std::span<std::uint64_t> values) noexcept {
  std::fill(values.begin(), values.end(), 0);
  char buffer[kProcFileCapacity];
  bool opened = false;
  std::string_view text = ReadHead(path, buffer, sizeof buffer, opened);
  while (!text.empty()) {
    const std::size_t lineEnd = text.find('\n');
    const std::string_view line = text.substr(0, lineEnd);
    text = lineEnd == std::string_view::npos ? std::string_view{} : text.substr(lineEnd + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The whole text before the colon must match. If a key occurs on several lines, the last one
    // counts.
    const auto key = std::find(keys.begin(), keys.end(), line.substr(0, colon));
    if (key != keys.end()) values[static_cast<std::size_t>(key - keys.begin())] = NumberAfterColon(line.substr(colon + 1));
  }
  return opened;
}

}  // namespace qel::Platform::Linux
