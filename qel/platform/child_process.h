// A program started by the operating system itself (no command
// interpreter), its standard streams connected as the caller asks, and
// watched until it ends or is ended. ProgramExec is built on it.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <system_error>

#include "qel/memory/containers.h"

namespace qel::Platform {

/// Where the child's standard input comes from.
enum class ChildInput {
  Nothing,  // the end of its input at once
  Bytes,    // ChildRequest::inputBytes, then the end of its input
  Inherit,  // the caller's own standard input
};

/// What becomes of one of the child's output streams.
enum class ChildOutput {
  Capture,  // handed to the ChildOutputReceiver
  Inherit,  // the caller's stream of the same name
  Discard,  // thrown away
};

/// One of the child's output streams.
enum class ChildStream { Output, Error };

struct ChildRequest {
  /// The child's whole environment, one "NAME=VALUE" entry each; null: the
  /// caller's.
  const Vector<String>* environment = nullptr;
  /// The folder it starts in; empty: the caller's.
  std::filesystem::path workingDirectory;
  ChildInput input = ChildInput::Nothing;
  /// For ChildInput::Bytes; valid during the run.
  std::string_view inputBytes;
  ChildOutput output = ChildOutput::Capture;
  ChildOutput error = ChildOutput::Capture;
  /// Standard error goes wherever standard output goes; `error` is not
  /// looked at.
  bool errorToOutput = false;
  /// Windows: the arguments are put on the command line as they are, each
  /// after a blank, unquoted; a batch file may be run then. Elsewhere no
  /// effect.
  bool verbatimArguments = false;
  /// The child is ended once it has run this long.
  std::optional<std::chrono::nanoseconds> timeLimit;
  /// The child is ended when a stop is requested.
  std::stop_token stop;
};

/// How a run ended.
enum class ChildEnd { Exited, Signalled, TimedOut, Stopped, Failed };

/// What failed when a run ended with ChildEnd::Failed.
enum class ChildFailure {
  None,
  InvalidRequest,    // an argument or environment entry the system cannot take (Windows: no UTF-8), or
                     // a batch file without verbatimArguments (Windows)
  WorkingDirectory,  // the working folder cannot be entered
  Start,             // the program could not be started
  Resources,         // the pipes or descriptors the run needs could not be made
  Watching,          // it started, but reading its output or waiting for it failed; it was ended
};

struct ChildOutcome {
  ChildEnd end = ChildEnd::Failed;
  int exitCode = -1;  // ChildEnd::Exited: the exit status
  /// ChildEnd::Signalled: the signal that ended the child; TimedOut and
  /// Stopped: the one sent to end it; 0 otherwise.
  int signal = 0;
  ChildFailure failure = ChildFailure::None;
  std::error_code systemError;  // ChildEnd::Failed: the system's reason
};

/// Takes in the output of the streams a run captures.
class ChildOutputReceiver {
 public:
  /// The next `bytes` (one at least) of `stream`, valid during the call.
  virtual void Received(ChildStream stream, std::string_view bytes) = 0;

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

/// Starts `program` (looked up on PATH when it holds no folder separator)
/// with `arguments` (after the program name) as `request` says, hands the
/// output of each captured stream to `receiver` as it comes, feeds it its
/// input, and waits until it ends, or until the time limit or a stop ends
/// it. Sets `outcome`; the program, the arguments, the environment entries
/// and the folder hold no NUL (the caller checked).
///
/// Every descriptor or handle the run opened is closed on every way out,
/// and none but the three standard streams reaches the program. With a time
/// limit or a stop that can be requested, the program runs in a process
/// group of its own, and ending it ends the whole group. An exception from
/// `receiver` leaves after the program (and its group, when it has one) was
/// ended and waited for.
void RunChildProcess(const std::filesystem::path& program, std::span<const String> arguments,
                     const ChildRequest& request, ChildOutputReceiver& receiver, ChildOutcome& outcome);

}  // namespace qel::Platform
