/*
 * Tells which process, run and compiler this is. The run id joins two values that function-local
 * statics capture on first use, so later calls format the same numbers again, whereas GetProcessId
 * asks the platform on each call. The compiler's name and version are fixed when this source is
 * compiled.
 */
#include "qel/process/process_info.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <string_view>

#include "qel/platform/process.h"

namespace qel {

namespace {

#if defined(__clang__)
// Clang is tested first because it defines __GNUC__ too.
constexpr std::string_view kCompilerName = "Clang";
constexpr int kCompilerVersion[] = {__clang_major__, __clang_minor__, __clang_patchlevel__};
#elif defined(__GNUC__)
constexpr std::string_view kCompilerName = "GCC";
constexpr int kCompilerVersion[] = {__GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__};
#else
#error "the library is built with GCC or Clang"
#endif

// A flag read by the application's threads; atomic so that a late change is
// a well-defined race rather than undefined behaviour.
std::atomic<bool> g_unitTestMode{false};

template <class Text, class Number>
void AppendDecimal(Text& text, Number number) {
  // The longest 64-bit value has 20 digits, so the conversion cannot run out of room and the error
  // needs no check.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
  text.append(digits, end);
}

std::uint64_t FirstCallMilliseconds() {
  static const std::uint64_t milliseconds = [] {
    // The division drops the fraction: 1,999,999 ns gives 1 ms.
    const auto sinceEpoch = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() /
                                      1'000'000);
  }();
  return milliseconds;
}

std::uint64_t FirstCallProcessId() {
  // A child forked after the first call inherits this value, so its run id still carries the
  // parent's process id.
  static const std::uint64_t processId = Platform::CurrentProcessId();
  return processId;
}

}  // namespace

std::uint64_t GetProcessId() noexcept { return Platform::CurrentProcessId(); }

WString GetExecutionUniqueId() {
  WString id;
  AppendDecimal(id, FirstCallMilliseconds());
  id.push_back(L'-');
  AppendDecimal(id, FirstCallProcessId());
  return id;
}

String GetCompilerVersionInfo() {
  String text(kCompilerName);
  text.append(" compiler version: ");
  for (std::size_t part = 0; part < 3; ++part) {
    if (part > 0) text.push_back('.');
    AppendDecimal(text, kCompilerVersion[part]);
  }
  return text;
}

// Relaxed order is enough because the flag publishes no other data.
bool IsUnitTestMode() noexcept { return g_unitTestMode.load(std::memory_order_relaxed); }

void SetUnitTestMode(bool unitTestMode) noexcept { g_unitTestMode.store(unitTestMode, std::memory_order_relaxed); }

}  // namespace qel
