#include "qel/log/rotation_schedule_internal.h"

#include <spdlog/details/os.h>

#include <ctime>

namespace qel::detail {

namespace {

using Clock = spdlog::log_clock;

Clock::time_point NextHour(std::time_t seconds) {
  // Seconds to the next local full hour; zone changes fall on full hours.
  const std::tm local = spdlog::details::os::localtime(seconds);
  return Clock::from_time_t(seconds + 3600 - (local.tm_min * 60 + local.tm_sec));
}

Clock::time_point NextTimeOfDay(std::time_t seconds, std::chrono::minutes dailyAt) {
  const auto at = [&](int daysAhead) {
    std::tm local = spdlog::details::os::localtime(seconds);
    local.tm_mday += daysAhead;
    local.tm_hour = static_cast<int>(dailyAt.count() / 60);
    local.tm_min = static_cast<int>(dailyAt.count() % 60);
    local.tm_sec = 0;
    local.tm_isdst = -1;  // whatever holds on that day
    return std::mktime(&local);
  };
  std::time_t next = at(0);
  if (next != -1 && next <= seconds) next = at(1);
  // A calendar mktime cannot place: a day later, near enough.
  if (next == -1 || next <= seconds) next = seconds + 24 * 3600;
  return Clock::from_time_t(next);
}

}  // namespace

std::optional<Clock::time_point> NextPeriodStart(Log::RotationPeriod period, std::chrono::minutes dailyAt,
                                                 Clock::time_point time) {
  // Whole seconds: the result lies after the second `time` falls in, so
  // after `time` itself.
  const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  switch (period) {
    case Log::RotationPeriod::Hourly: return NextHour(seconds);
    case Log::RotationPeriod::Daily: return NextTimeOfDay(seconds, dailyAt);
    case Log::RotationPeriod::None: break;
  }
  return std::nullopt;
}

}  // namespace qel::detail
