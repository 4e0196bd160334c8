// When a log file rotated by time starts its next period, in local time.
#pragma once

#include <spdlog/common.h>

#include <chrono>
#include <optional>

#include "qel/log/file_output_options.h"

namespace qel::detail {

/// The first instant after `time` at which `period` begins anew: the next
/// full hour, or the next `dailyAt` time of day (a time that a change to
/// summer time skips counts as the instant after the skip). Nothing for
/// Log::RotationPeriod::None.
[[nodiscard]] std::optional<spdlog::log_clock::time_point> NextPeriodStart(Log::RotationPeriod period,
                                                                          std::chrono::minutes dailyAt,
                                                                          spdlog::log_clock::time_point time);

}  // namespace qel::detail
