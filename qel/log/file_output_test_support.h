// Helpers of the file-output tests: the files of one rotating log, the lines
// in them, and the failures a logger reports.
#pragma once

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel/log/log_test_support.h"
#include "qel/log/logger_extended.h"
#include "qel/log/logger_extended_internal.h"

namespace qel::testing {

/// The files of the log `stem` + `extension` in `folder`, oldest first: the
/// archives from the highest number down, then the log file itself (when
/// present). Other files are left out.
inline std::vector<std::filesystem::path> LogFilesOldestFirst(const std::filesystem::path& folder,
                                                              std::string_view stem = "run",
                                                              std::string_view extension = ".log") {
  std::vector<std::pair<long, std::filesystem::path>> archives;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(std::string(stem) + ".") || !name.ends_with(extension)) continue;
    const std::string_view number(name.data() + stem.size() + 1, name.size() - stem.size() - 1 - extension.size());
    long value = 0;
    const auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    if (number.empty() || parsed.ec != std::errc() || parsed.ptr != number.data() + number.size()) continue;
    archives.emplace_back(value, entry.path());
  }
  std::ranges::sort(archives, [](const auto& left, const auto& right) { return left.first > right.first; });
  std::vector<std::filesystem::path> files;
  for (auto& archive : archives) files.push_back(std::move(archive.second));
  const std::filesystem::path current = folder / (std::string(stem) + std::string(extension));
  if (std::filesystem::exists(current)) files.push_back(current);
  return files;
}

/// The lines of `text`, each ended by "\r\n"; `whole` is false when the text
/// does not end with one.
inline std::vector<std::string> Lines(std::string_view text, bool* whole = nullptr) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
    lines.emplace_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (whole != nullptr) *whole = start == text.size();
  return lines;
}

/// Collects what the sinks of a logger report instead of the standard error
/// stream.
class ReportedFailures {
 public:
  explicit ReportedFailures(Log::LoggerExtended& logger) : m_state(std::make_shared<State>()) {
    detail::LoggerExtendedAccess::SetErrorHandler(logger, [state = m_state](const std::string& message) {
      const std::lock_guard lock(state->mutex);
      state->messages.push_back(message);
    });
  }

  [[nodiscard]] std::vector<std::string> Messages() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->messages;
  }

  /// How many reports hold `text`.
  [[nodiscard]] std::size_t Containing(std::string_view text) const {
    const std::lock_guard lock(m_state->mutex);
    return static_cast<std::size_t>(std::ranges::count_if(
        m_state->messages, [text](const std::string& message) { return message.find(text) != std::string::npos; }));
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<std::string> messages;
  };
  std::shared_ptr<State> m_state;
};

}  // namespace qel::testing
