// The map between Verbosity and the back end's levels, both ways. Public
// only because LoggerExtended::Log tests the level inline.
#pragma once

#include <spdlog/common.h>

#include "qel/log/verbosity.h"

namespace qel::Log::detail {

/// Trace to trace ... Error to err; Off and any value outside the scale to off.
[[nodiscard]] constexpr spdlog::level::level_enum ToBackendLevel(Verbosity verbosity) noexcept {
  const int value = static_cast<int>(verbosity);
  if (value < static_cast<int>(Verbosity::Error) || value > static_cast<int>(Verbosity::Trace))
    return spdlog::level::off;
  // trace (0) .. err (4) run opposite to Trace (5) .. Error (1).
  return static_cast<spdlog::level::level_enum>(static_cast<int>(Verbosity::Trace) - value);
}

/// The inverse of ToBackendLevel; critical, which the library never sets,
/// maps to Off like off itself.
[[nodiscard]] constexpr Verbosity FromBackendLevel(spdlog::level::level_enum level) noexcept {
  if (level < spdlog::level::trace || level > spdlog::level::err) return Verbosity::Off;
  return static_cast<Verbosity>(static_cast<int>(Verbosity::Trace) - static_cast<int>(level));
}

}  // namespace qel::Log::detail
