// Access to a LoggerExtended's back end for the library's own benchmarks and
// tests: adding a sink of a kind the public operations do not create (a null
// sink, a sink that fails on purpose).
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
};

}  // namespace qel::Log::detail
