// A logger with three kinds of output that are switched on and off one by
// one: the console, files, and an in-memory text (the log variable).
//
//   qel::Log::LoggerExtended logger(qel::Log::Verbosity::Info);
//   logger.ToConsole(true);
//   if (!logger.ToFile("/var/tmp/app/run.log", /*truncate=*/true, /*keepOtherFiles=*/false)) {
//     // the folder is missing, not a folder, or read-only
//   }
//   logger.ToVariable(true, /*clear=*/false);
//   logger.Log(qel::Log::Verbosity::Info, "started");
//   std::string text = logger.GetLogVariable();
//
// A file output may also rotate itself and be written off the caller's
// thread (see file_output_options.h):
//
//   qel::Log::FileOutputOptions options;
//   options.rotation.maxFileSize = 16 << 20;
//   options.async = qel::Log::AsyncOptions{};
//   (void)logger.ToFile("/var/tmp/app/run.log", options, /*keepOtherFiles=*/true);
//
// Every record is one line: local date and time with milliseconds, process
// id, thread id, level name and the message, ended by "\r\n":
//
//   [2026-12-22 18:40:02.117] [pid:4711] [tid:4713] [info] started
//
// Messages are plain text, never format strings: braces and percent signs are
// written as they are. The thread id is the calling thread's own, also in the
// child of fork. A sink that fails to write or flush does not stop the others;
// each failure is reported as one line on the standard error stream:
//
//   [*** LOG ERROR #0001 ***] [2026-12-22 18:40:02] [] {Failed writing to file /tmp/run.log: No space left on device}
//
// Threads: Log, Flush, SetVerbosityLevel and GetVerbosityLevel may run on any
// number of threads at once, and so may RotateFiles and GetDroppedRecordCount;
// each sink writes under its own lock (console sinks under the one console
// lock, so lines never interleave). Everything else changes the logger's
// outputs or reads its log variable without a lock of its own: configure a
// logger first, then log from many threads.
//
// The back end is spdlog: a spdlog::logger held inside the object, with
// spdlog's sinks and formatter (logger_extended_internal.h). Its headers stay
// out of this one; code that catches spdlog::spdlog_ex includes
// <spdlog/common.h> itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "qel/base/export.h"
#include "qel/log/backend_level.h"
#include "qel/log/file_output_options.h"
#include "qel/log/verbosity.h"

namespace qel::detail {
struct LoggerExtendedAccess;
}  // namespace qel::detail

namespace qel::Log {

class QEL_API LoggerExtended {
 public:
  /// The text a verbosity-name callback prints for a verbosity; null prints
  /// the level name.
  using VerbosityNameOf = std::function<const char*(Verbosity)>;

  /// A logger with no output at all, the default pattern and `verbosity` as
  /// its level (as SetVerbosityLevel maps it).
  explicit LoggerExtended(Verbosity verbosity = Verbosity::Off);

  /// Hands over the outputs, the level, the format and the log variable:
  /// variable sinks moved along keep writing into the log variable that now
  /// belongs to the target. The moved-from logger has no output and an empty
  /// log variable.
  LoggerExtended(LoggerExtended&& other) noexcept;
  /// Flushes and releases this logger's outputs and log variable, then takes
  /// over `other`'s as the move constructor does.
  LoggerExtended& operator=(LoggerExtended&& other);
  LoggerExtended(const LoggerExtended&) = delete;
  LoggerExtended& operator=(const LoggerExtended&) = delete;

  /// Flushes every output; files are closed with everything written so far.
  ~LoggerExtended();

  /// Writes one record with `message` verbatim (null writes an empty
  /// message) when `verbosity` is not Off and the logger's level admits it.
  /// A record below the level costs one atomic load and a comparison. A sink
  /// that fails reports on the standard error stream; the others still get
  /// the record.
  void Log(Verbosity verbosity, const char* message) {
    // The level test stays inline, so that a filtered record costs what it
    // costs in the back end.
    const int level = detail::BackendLevelOf(verbosity);
    if (level == detail::kBackendLevelOff || level < m_level->load(std::memory_order_relaxed)) return;
    Write(level, message != nullptr ? message : "");
  }

  /// Every output formats with `pattern` (spdlog's flags) from now on, or with
  /// the default pattern when `pattern` is null. Drops a verbosity-name
  /// callback: "%~" then prints literally.
  void SetPattern(const char* pattern);

  /// Trace, Debug, Info, Warn and Error set that level; Off and any value
  /// outside the scale switch the logger off.
  void SetVerbosityLevel(Verbosity verbosity) noexcept;

  /// The current level; Off when the logger is switched off.
  [[nodiscard]] Verbosity GetVerbosityLevel() const noexcept;

  /// With a callback: every output formats with the verbosity-name pattern,
  /// whose "%~" prints the callback's text for the record's verbosity (the
  /// level name where it returns null). The callback runs on the logging
  /// thread under the lock of each sink that writes, once per sink. An empty
  /// callback restores the default pattern.
  void SetVerbosityLevelFormat(VerbosityNameOf nameOf);

  /// true: adds one console sink (standard output, coloured only where the
  /// pattern marks a range with %^ %$ and the output is a terminal); each
  /// call adds another. false: flushes and removes every console sink (a
  /// sink that cannot write out its buffer reports as Flush does).
  void ToConsole(bool enable);

  /// Adds a file sink writing to `fileName` (appending; emptied first when
  /// `truncate`). Unless `keepOtherFiles`, every file sink present is first
  /// flushed and removed, whatever happens next. Returns false, adding
  /// nothing, for a null name and for a parent folder that is missing, not a
  /// folder or lacks owner write permission (a bare file name has no parent
  /// folder and is refused too). The name is read as the system's narrow
  /// file calls read it: its bytes on Linux; on Windows the ANSI code page
  /// (UTF-8 while the C runtime's locale is UTF-8).
  /// Throws spdlog::spdlog_ex when the file cannot be opened, and
  /// std::system_error for a name that is no text in that code page; the
  /// old file sinks are removed all the same.
  [[nodiscard]] bool ToFile(const char* fileName, bool truncate, bool keepOtherFiles);

  /// Adds a file output on `fileName` that rotates, and writes off the
  /// caller's thread, as `options` say; otherwise as ToFile above (the same
  /// name, refusals and removal of the other file outputs; its archives are
  /// named in the same way). Throws
  /// spdlog::spdlog_ex when the file cannot be opened, when rotating it on
  /// open fails, or when an option is out of range. Failures while writing
  /// or rotating later are reported as any sink's are, on the standard error
  /// stream; the output goes on, and keeps what it could not write (up to
  /// 4 MiB) until it can.
  [[nodiscard]] bool ToFile(const char* fileName, const FileOutputOptions& options, bool keepOtherFiles);

  /// Rotates every file output added with FileOutputOptions now, after the
  /// records logged before (an asynchronous one waits for its writer). An
  /// empty file is left as it is. Throws spdlog::spdlog_ex naming the first
  /// file that could not be rotated, after trying them all; such a file is
  /// written on as it was.
  void RotateFiles();

  /// How many records the asynchronous file outputs present have dropped
  /// to make room in their queues (OverflowPolicy::DropOldest).
  [[nodiscard]] std::uint64_t GetDroppedRecordCount() const;

  /// Empties the log variable first when `clear`; then adds one variable
  /// sink (enable) or flushes and removes every variable sink (not enable).
  void ToVariable(bool enable, bool clear);

  /// A copy of the whole log variable. Not while another thread logs.
  [[nodiscard]] std::string GetLogVariable() const;

  /// Empties the log variable; later records start it again. Not while
  /// another thread logs.
  void ClearLogVariable();

  /// Asks every sink to write out what it buffers, in order. A sink that
  /// fails reports on the standard error stream; the others still flush.
  void Flush();

 private:
  friend struct detail::LoggerExtendedAccess;
  struct Backend;

  [[nodiscard]] Backend& TheBackend() noexcept;
  [[nodiscard]] const Backend& TheBackend() const noexcept;
  // Builds the record for `message`, stamped with the calling thread's id,
  // and gives it to every sink.
  void Write(int level, const char* message);

  // The back end, constructed in place (logger_extended.cpp): held by value,
  // it moves with the logger, and a moved-from logger keeps one to use.
  static constexpr std::size_t kBackendSize = 320;
  static constexpr std::size_t kBackendAlignment = 16;
  alignas(kBackendAlignment) unsigned char m_backend[kBackendSize];
  // The back end's level, which Log reads inline.
  const std::atomic<int>* m_level;
};

}  // namespace qel::Log
