// What a LoggerExtended holds inside: its spdlog back end. For the logger's
// own source, and for the library's benchmarks, tests and tool: adding a
// sink of a kind the public operations do not create (a null sink, a sink
// that fails on purpose, standard error), catching what the sinks report,
// and logging a record stamped with a time of the test's choosing (rotation
// by period without waiting for it).
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/logger.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <vector>

#include "qel/log/logger_extended.h"

namespace qel::Log {

// Exported for the tool and the tests: a nested class does not take the
// export of its enclosing one on Windows.
struct QEL_API LoggerExtended::Backend {
  // What added a sink, so that the sinks of one kind can be removed together.
  enum class SinkKind : unsigned char { Console, File, Variable, Other };

  explicit Backend(Verbosity verbosity);
  Backend(Backend&& other) noexcept;
  Backend& operator=(Backend&& other);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;
  ~Backend() = default;

  /// The back end's level, which LoggerExtended::Log reads.
  [[nodiscard]] const std::atomic<int>& Level() const noexcept;

  void ApplyFormat(std::unique_ptr<spdlog::formatter> newFormat);
  /// Appends `sink` with a copy of the current format.
  void AddSink(std::shared_ptr<spdlog::sinks::sink> sink, SinkKind kind);
  /// Flushes every sink, then removes those of `kind`.
  void RemoveSinks(SinkKind kind);

  // Held on the heap so that it stays where the variable sinks point while the
  // logger itself moves; created by the first variable sink. Declared before
  // the back end so that it outlives every sink.
  std::unique_ptr<std::ostringstream> logVariable;
  spdlog::logger logger;
  // Every sink holds its own copy; this one seeds the sinks added later.
  // Null only in a moved-from logger, which falls back to the default.
  std::unique_ptr<spdlog::formatter> format;
  // The kind of each sink of the back end, in the same order. Kept here
  // rather than read from the sinks' dynamic types, whose type information
  // may not compare equal across the modules that instantiate them.
  std::vector<SinkKind> sinkKinds;
};

}  // namespace qel::Log

namespace qel::detail {

struct LoggerExtendedAccess {
  /// Appends `sink` with a copy of the logger's current format. No kind of
  /// output the public operations remove includes it.
  static void AddSink(Log::LoggerExtended& logger, std::shared_ptr<spdlog::sinks::sink> sink) {
    logger.TheBackend().AddSink(std::move(sink), Log::LoggerExtended::Backend::SinkKind::Other);
  }

  /// Failures inside the sinks go to `handler` instead of the standard error
  /// stream.
  static void SetErrorHandler(Log::LoggerExtended& logger, spdlog::err_handler handler) {
    logger.TheBackend().logger.set_error_handler(std::move(handler));
  }

  /// Logs as LoggerExtended::Log does, with `time` as the record's time.
  static void LogAt(Log::LoggerExtended& logger, spdlog::log_clock::time_point time, Log::Verbosity verbosity,
                    const char* message) {
    const auto level = static_cast<spdlog::level::level_enum>(BackendLevelOf(verbosity));
    spdlog::logger& backend = logger.TheBackend().logger;
    if (level == spdlog::level::off || !backend.should_log(level)) return;
    backend.log(time, spdlog::source_loc{}, level, spdlog::string_view_t(message));
  }
};

}  // namespace qel::detail
