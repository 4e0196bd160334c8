// The map between Verbosity and the back end's level numbers, both ways, as
// plain integers: LoggerExtended::Log tests the level inline, and its header
// does without the back end's. The numbers are spdlog's (trace 0 .. err 4,
// off 6); logger_extended.cpp checks that they are.
#pragma once

#include "qel/log/verbosity.h"

namespace qel::detail {

/// The back end's number for "nothing is written".
inline constexpr int kBackendLevelOff = 6;

/// Trace to trace (0) ... Error to err (4); Off and any value outside the
/// scale to off.
[[nodiscard]] constexpr int BackendLevelOf(Log::Verbosity verbosity) noexcept {
  const int value = static_cast<int>(verbosity);
  if (value < static_cast<int>(Log::Verbosity::Error) || value > static_cast<int>(Log::Verbosity::Trace))
    return kBackendLevelOff;
  // trace (0) .. err (4) run opposite to Trace (5) .. Error (1).
  return static_cast<int>(Log::Verbosity::Trace) - value;
}

/// The inverse of BackendLevelOf; critical (5), which the library never
/// sets, maps to Off like off itself.
[[nodiscard]] constexpr Log::Verbosity VerbosityOfBackendLevel(int level) noexcept {
  if (level < 0 || level > 4) return Log::Verbosity::Off;
  return static_cast<Log::Verbosity>(static_cast<int>(Log::Verbosity::Trace) - level);
}

}  // namespace qel::detail
