// A program started by the operating system itself (no command
// interpreter), its standard streams connected as a caller of ProgramExec
// asks, and watched until it ends or is ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "qel/io/process/program_exec.h"

namespace qel::Platform {

/// Takes in the output of the streams a run captures.
class ChildOutputReceiver {
 public:
  /// The next `bytes` (one at least) of `stream`, valid during the call.
  virtual void Received(IO::EProgramStream stream, std::string_view bytes) = 0;

 protected:
  ~ChildOutputReceiver() = default;
};

/// `limit` after `start`, when a run with that time limit ends its program:
/// limits of zero or less are reached at once, limits beyond the clock's
/// range never.
[[nodiscard]] inline std::chrono::steady_clock::time_point ChildDeadline(std::chrono::steady_clock::time_point start,
                                                                         std::chrono::nanoseconds limit) {
  using Clock = std::chrono::steady_clock;
  if (limit <= std::chrono::nanoseconds::zero()) return start;
  if (limit >= Clock::time_point::max() - start) return Clock::time_point::max();
  return start + std::chrono::duration_cast<Clock::duration>(limit);
}

/// Starts `program` with `arguments` (after the program name) as `options`
/// say, hands the output of each captured stream to `receiver` as it comes,
/// feeds it its input, and waits until it ends, or until the time limit or
/// a stop ends it. Sets `end`, `exitCode`, `signal`, `failure` and
/// `systemError` of `result`; the program, the arguments, the environment
/// entries and the folder hold no NUL (the caller checked).
///
/// Every descriptor or handle the run opened is closed on every way out,
/// and none but the three standard streams reaches the program. An
/// exception from `receiver` leaves after the program (and its group, when
/// it has one) was ended and waited for.
void RunChildProcess(const std::filesystem::path& program, std::span<const String> arguments,
                     const IO::ProgramExecOptions& options, ChildOutputReceiver& receiver,
                     IO::ProgramExecResult& result);

}  // namespace qel::Platform
