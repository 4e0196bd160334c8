// Running a program directly, with no command interpreter in between: its
// arguments arrive exactly as given (no quoting, globbing or variable
// expansion), so names and texts from users or files are passed safely.
//
//   qel::IO::ProgramExecOptions options;
//   options.timeLimit = std::chrono::seconds(30);
//   const qel::IO::ProgramExecResult run =
//       qel::IO::ProgramExec("/usr/bin/gzip", {"--test", "scan 01.las.gz"}, options);
//   if (run.end == qel::IO::EProgramEnd::Failed) {
//     ... run.systemError.message() says why it could not run ...
//   } else if (run.end != qel::IO::EProgramEnd::Exited || run.exitCode != 0) {
//     ... run.error holds what gzip wrote on its standard error ...
//   }
//
// Standard output and standard error are read at the same time as they
// come, so a program that writes much on one while the other stays quiet
// never blocks. Each stream can be kept in the result (up to a cap), handed
// to a callback piece by piece, written straight to the caller's own
// stream, or thrown away; standard error can also join standard output.
// Any number of programs may run at once on different threads; a program
// inherits no open file of the caller beyond the standard streams it is
// given. (On Windows a process that the application starts itself at the
// same moment, with handle inheritance on and no list of handles, as
// system() and _popen do, can take in the pipes of a run that is starting,
// which then waits for that process's end too; ShellExec waits until such
// a start is over.)
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>
#include <system_error>

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel::IO {

/// Where the program's standard input comes from.
enum class EProgramInput {
  Nothing,  // it reads the end of its input at once
  Bytes,    // ProgramExecOptions::inputBytes, then the end of its input
  Inherit,  // the caller's own standard input
};

/// What becomes of one of the program's output streams.
enum class EProgramOutput {
  Capture,  // kept in the result, or handed to ProgramExecOptions::onOutput when one is set
  Inherit,  // written by the program straight to the caller's stream of the same name
  Discard,  // thrown away
};

/// One of the program's output streams.
enum class EProgramStream { Output, Error };

struct ProgramExecOptions {
  /// The program's whole environment, one "NAME=VALUE" entry each; when
  /// unset it gets the caller's.
  std::optional<Vector<String>> environment;
  /// The folder the program starts in; empty: the caller's. A relative
  /// program path that names a folder is taken from there.
  std::filesystem::path workingDirectory;

  EProgramInput input = EProgramInput::Nothing;
  /// The input for EProgramInput::Bytes; it must stay valid during the call.
  /// Input the program does not read is dropped when it ends.
  std::string_view inputBytes;

  EProgramOutput output = EProgramOutput::Capture;
  EProgramOutput error = EProgramOutput::Capture;
  /// When true, standard error goes wherever standard output goes, in the
  /// order the program writes them, and `error` is not looked at.
  bool errorToOutput = false;

  /// The most bytes kept of each captured stream; what comes beyond is read
  /// and dropped, and the result says the stream was cut.
  std::size_t captureLimit = SIZE_MAX;
  /// When set, receives each piece of a captured stream as it is read,
  /// instead of the result keeping it. It runs on the calling thread; an
  /// exception it throws ends the program and leaves ProgramExec.
  std::function<void(EProgramStream stream, std::string_view bytes)> onOutput;

  /// Windows only: the arguments go on the program's command line as they
  /// are, each after a blank, instead of quoted so that the runtime
  /// library's parser gives each back exactly. For a program that reads its
  /// command line in a way of its own, as cmd.exe does after /c; the caller
  /// then answers for what it means to that program, and a batch file (which
  /// Windows runs through cmd.exe) may be run. Elsewhere it changes nothing:
  /// every argument reaches the program as it is.
  bool verbatimArguments = false;

  /// When set, the program is ended once it has run this long, and the
  /// result says so.
  std::optional<std::chrono::nanoseconds> timeLimit;
  /// When a stop is requested, from any thread, the program is ended and
  /// the result says so; requested before the call, nothing is started.
  std::stop_token stop;
};

/// How a run ended.
enum class EProgramEnd {
  Exited,     // the program ended by itself: ProgramExecResult::exitCode
  Signalled,  // a signal ended it: ProgramExecResult::signal
  TimedOut,   // it reached the time limit and was ended
  Stopped,    // a stop was requested and it was ended
  Failed,     // it could not be run or watched: ProgramExecResult::failure
};

/// What failed when a run ended with EProgramEnd::Failed.
enum class EProgramFailure {
  None,
  InvalidRequest,    // the program path is empty, or it, an argument or an environment entry holds a NUL
                     // (on Windows also: an argument or environment entry that is no UTF-8, and a batch
                     // file, .bat or .cmd, without verbatimArguments: Windows runs it through cmd.exe,
                     // which reads its arguments as commands whatever their quoting)
  WorkingDirectory,  // the working folder cannot be entered
  Start,             // the program could not be started: missing, not executable, not a program, no process left
  Resources,         // the pipes or descriptors the run needs could not be made
  Watching,          // it started, but reading its output or waiting for it failed; it was ended
};

struct ProgramExecResult {
  EProgramEnd end = EProgramEnd::Failed;
  /// EProgramEnd::Exited: the program's exit status; -1 otherwise. On
  /// Windows, which has no signals, the whole exit code: a program that a
  /// fault or another process ended exits too, with the fault's code
  /// (0xC0000005, an access violation, as an int) or the one it was given.
  int exitCode = -1;
  /// EProgramEnd::Signalled: the signal that ended the program; TimedOut and
  /// Stopped: the one the library sent to end it; 0 otherwise and where the
  /// system has no signals.
  int signal = 0;
  EProgramFailure failure = EProgramFailure::None;
  /// EProgramEnd::Failed: the system's reason, where it gave one
  /// (systemError.message() reads as the system's own error text).
  std::error_code systemError;

  /// The captured standard output and standard error, as the bytes the
  /// program wrote (empty for a stream that was not captured, or whose
  /// pieces went to onOutput).
  String output;
  String error;
  bool outputTruncated = false;  // more than captureLimit bytes came; the rest was dropped
  bool errorTruncated = false;

  /// Replaces `text` with the captured standard output (or error) decoded
  /// in the current locale's encoding, as ShellExec decodes its output.
  /// Returns false, leaving `text` unchanged, at a sequence invalid in that
  /// encoding or a character cut by the end. Throws
  /// Exception::E_NotEnoughMemory.
  [[nodiscard]] QEL_API bool DecodeOutput(WString& text) const;
  [[nodiscard]] QEL_API bool DecodeError(WString& text) const;
};

/// Starts `program` with `arguments` (its argument vector after the program
/// name, which is `program` as given) and waits until it ends and its
/// captured streams reach their end (a process it left running with them
/// open is waited for too, up to the time limit). A `program` without a
/// folder separator is looked up in the folders of the caller's PATH. The
/// streams, environment, folder, limits and stop are those of `options`.
///
/// Never throws for the program's sake: a program that cannot be found or
/// started, and every failure of the system, come back as
/// EProgramEnd::Failed with what failed and why. Throws
/// Exception::E_NotEnoughMemory when captured output does not fit the
/// library heap, and whatever onOutput throws; the program is then ended
/// and waited for first.
///
/// With a time limit or a stop token that can be stopped, the program
/// starts in a process group of its own on Linux, and ending it ends every
/// process of that group (its children too, unless they left it) with
/// SIGKILL, which no program can catch. A terminal's interrupt key then
/// reaches the caller only: a caller that ends on it should request the
/// stop before it goes, or the program runs on.
[[nodiscard("the result tells whether the program ran and how it ended")]] QEL_API ProgramExecResult
ProgramExec(const std::filesystem::path& program, const Vector<String>& arguments,
            const ProgramExecOptions& options = {});

}  // namespace qel::IO
