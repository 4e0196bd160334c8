// Helpers shared by the logging tests: whole-file reads,
// capture of standard output and standard error, and the expected shape of
// a record.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "qel/log/logger_extended.h"
#include "tests/support/system_facts.h"
#include "tests/support/temporary_directory.h"

namespace qel::Log::testing {

using TemporaryFolder = qel::testing::TemporaryDirectory;

/// The whole content of a file, empty when it does not exist.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

#if defined(_WIN32)
/// Redirects one of the process's standard handles into a file for its
/// lifetime, for the console sinks made meanwhile: each takes the handle
/// when it is made. The runtime's own stream keeps its handle, which stays
/// open (closing it would let a console sink made before write into
/// whatever file reuses its value).
class StreamCapture {
 public:
  explicit StreamCapture(std::FILE* stream)
      : m_which(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), m_saved(GetStdHandle(m_which)) {
    std::fflush(stream);
    m_handle = CreateFileW(m_file.Path().wstring().append(L"\\captured.txt").c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    SetStdHandle(m_which, m_handle);
  }
  ~StreamCapture() {
    SetStdHandle(m_which, m_saved);
    CloseHandle(m_handle);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  /// What reached the handle so far.
  [[nodiscard]] std::string Text() const { return ReadFile(m_file.File("captured.txt")); }

 private:
  TemporaryFolder m_file;
  DWORD m_which;
  HANDLE m_saved;
  HANDLE m_handle = INVALID_HANDLE_VALUE;
};
#else
/// Redirects one of the process's standard streams into a file for its
/// lifetime.
class StreamCapture {
 public:
  explicit StreamCapture(std::FILE* stream) : m_stream(stream), m_descriptor(::fileno(stream)) {
    std::fflush(m_stream);
    m_saved = ::dup(m_descriptor);
    const int file = ::open(m_file.File("captured.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, m_descriptor);
    ::close(file);
  }
  ~StreamCapture() {
    std::fflush(m_stream);
    ::dup2(m_saved, m_descriptor);
    ::close(m_saved);
  }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  /// What reached the stream so far.
  [[nodiscard]] std::string Text() const {
    std::fflush(m_stream);
    return ReadFile(m_file.File("captured.txt"));
  }

 private:
  TemporaryFolder m_file;
  std::FILE* m_stream;
  int m_descriptor;
  int m_saved = -1;
};
#endif

/// A logger at `verbosity` whose only output is its log variable.
inline LoggerExtended VariableLogger(Verbosity verbosity = Verbosity::Trace) {
  LoggerExtended logger(verbosity);
  logger.ToVariable(true, false);
  return logger;
}

/// Whether a console sink made before a StreamCapture writes into it. On
/// Windows a console sink keeps the standard output handle the process had
/// when the sink was made (spdlog's wincolor sink), and the process-wide
/// logger's is made when the library loads.
#if defined(_WIN32)
inline constexpr bool kConsoleFollowsRedirection = false;
#else
inline constexpr bool kConsoleFollowsRedirection = true;
#endif

/// Standard output captured, as the console sinks write it.
struct StdoutCapture : StreamCapture {
  StdoutCapture() : StreamCapture(stdout) {}
};

/// One whole record in the default pattern, logged by this thread, with
/// `level` and `message`; each 'D' of the leading date and time stands for
/// any digit (see MatchesRecords).
inline std::string DefaultRecord(std::string_view level, std::string_view message) {
  return "[DDDD-DD-DD DD:DD:DD.DDD] [pid:" + std::to_string(qel::testing::SystemProcessId()) + "] [tid:" +
         std::to_string(qel::testing::SystemThreadId()) + "] [" + std::string(level) + "] " + std::string(message) +
         "\r\n";
}

/// True when `text` is `record` (from DefaultRecord) `times` times over.
inline bool MatchesRecords(std::string_view text, std::string_view record, int times = 1) {
  constexpr std::size_t kTimeLength = 24;  // "[DDDD-DD-DD DD:DD:DD.DDD"
  if (text.size() != record.size() * static_cast<std::size_t>(times)) return false;
  for (std::size_t at = 0; at < text.size(); at += record.size()) {
    const std::string_view copy = text.substr(at, record.size());
    for (std::size_t i = 0; i < kTimeLength; ++i) {
      const bool digit = copy[i] >= '0' && copy[i] <= '9';
      if (record[i] == 'D' ? !digit : copy[i] != record[i]) return false;
    }
    if (copy.substr(kTimeLength) != record.substr(kTimeLength)) return false;
  }
  return true;
}

/// How often `needle` occurs in `text`, without overlaps.
inline int CountOf(std::string_view text, std::string_view needle) {
  int count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

}  // namespace qel::Log::testing
