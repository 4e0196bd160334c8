// Access to a LoggerExtended's back end for the library's own benchmarks and
// tests: adding a sink of a kind the public operations do not create (a null
// sink, a sink that fails on purpose), catching what the sinks report, and
// logging a record stamped with a time of the test's choosing (rotation by
// period without waiting for it).
#pragma once

#include <memory>

#include "qel/log/logger_extended.h"

namespace qel::Log::detail {

struct LoggerExtendedAccess {
  /// Appends `sink` with a copy of the logger's current format. No kind of
  /// output the public operations remove includes it.
  static void AddSink(LoggerExtended& logger, std::shared_ptr<spdlog::sinks::sink> sink) {
    logger.AddSink(std::move(sink), LoggerExtended::SinkKind::Other);
  }

  /// Failures inside the sinks go to `handler` instead of the standard error
  /// stream.
  static void SetErrorHandler(LoggerExtended& logger, spdlog::err_handler handler) {
    logger.m_logger.set_error_handler(std::move(handler));
  }

  /// Logs as LoggerExtended::Log does, with `time` as the record's time.
  static void LogAt(LoggerExtended& logger, spdlog::log_clock::time_point time, Verbosity verbosity,
                    const char* message) {
    const spdlog::level::level_enum level = ToBackendLevel(verbosity);
    if (level == spdlog::level::off || !logger.m_logger.should_log(level)) return;
    logger.m_logger.log(time, spdlog::source_loc{}, level, spdlog::string_view_t(message));
  }
};

}  // namespace qel::Log::detail
