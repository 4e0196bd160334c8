// qel exec: runs a program with its arguments as given, no shell in between
// (or, with --shell, one command line through /bin/sh, on Windows cmd.exe),
// its standard streams those of the tool, and tells on standard error how
// it ended.
#include <CLI/App.hpp>
#include <CLI/Validators.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "command.h"
#include "ending_signals.h"
#include "file_io.h"
#include "qel/io/process/program_exec.h"

namespace {

using qel::IO::EProgramEnd;
using qel::IO::EProgramFailure;

// The statuses timeout(1) and env(1) give, so that a script tells the
// tool's own outcomes from the program's statuses.
constexpr int kExitTimedOut = 124;
constexpr int kExitCannotRun = 125;
constexpr int kExitNotExecutable = 126;
constexpr int kExitNotFound = 127;

#if defined(_WIN32)
constexpr const char* kShell = "cmd.exe";
#else
constexpr const char* kShell = "/bin/sh";
#endif

// The program and arguments that run `line` through the system's command
// interpreter. cmd.exe reads what follows /c itself, unquoted: /s takes
// off the pair of quotes around it, /d leaves out its AutoRun commands.
struct ShellRun {
  std::filesystem::path program;
  qel::Vector<qel::String> arguments;
  bool verbatim = false;
};

ShellRun ShellRunOf(const std::string& line) {
#if defined(_WIN32)
  const char* comspec = std::getenv("ComSpec");
  return {qel::tool::OperandPath(comspec != nullptr && *comspec != '\0' ? comspec : kShell),
          {"/d", "/s", "/c", ("\"" + line + "\"").c_str()},
          true};
#else
  return {kShell, {"-c", line.c_str()}, false};
#endif
}

// Longer limits are no limit in practice, and keep the conversion to
// nanoseconds in range.
constexpr double kLongestTimeout = 1e9;

// A time limit: a number of seconds above 0, decimals allowed, nothing after it.
std::optional<double> ParseSeconds(const std::string& text) {
  double seconds = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop != end || !(seconds > 0)) return std::nullopt;
  return seconds;
}

class ExecCommand final : public qel::tool::Command {
 public:
  void Define(CLI::App& command) override {
    command.add_option("--timeout", m_timeout, "end the program and its children after SECONDS")
        ->type_name("SECONDS")
        ->check(CLI::Validator(
            [](const std::string& value) {
              return ParseSeconds(value) ? std::string()
                                         : "needs a positive number of seconds, not '" + value + "'";
            },
            /*validator_desc=*/""));
    command.add_flag("--shell", m_shell,
                     std::string("run the operands, joined by blanks, as a command line through ") + kShell);
    command.add_option("PROGRAM", m_program, "the program; a name without a folder is looked up in PATH")
        ->required();
    command.add_option("ARG", m_arguments, "its arguments, passed as they are");
    // Everything after the program is its own, options included.
    command.positionals_at_end();
  }
  int Run(qel::tool::Context& context) override;

 private:
  int Report(qel::tool::Context& context, const qel::IO::ProgramExecResult& run) const;

  std::optional<std::string> m_timeout;
  bool m_shell = false;
  std::string m_program;
  std::vector<std::string> m_arguments;
};

int ExecCommand::Run(qel::tool::Context& context) {
  qel::IO::ProgramExecOptions options;
  std::filesystem::path program = qel::tool::OperandPath(m_program);
  qel::Vector<qel::String> arguments;
  if (m_shell) {
    std::string line = m_program;
    for (const std::string& word : m_arguments) line += ' ' + word;
    ShellRun shell = ShellRunOf(line);
    program = std::move(shell.program);
    arguments = std::move(shell.arguments);
    options.verbatimArguments = shell.verbatim;
  } else {
    for (const std::string& argument : m_arguments) arguments.emplace_back(argument.data(), argument.size());
  }

  options.input = qel::IO::EProgramInput::Inherit;
  options.output = qel::IO::EProgramOutput::Inherit;
  options.error = qel::IO::EProgramOutput::Inherit;
  // With a time limit the program runs in a process group of its own, which
  // a terminal's interrupt key does not reach: while it runs, SIGINT and
  // SIGTERM sent to the tool end the program first.
  std::stop_source stop;
  std::optional<qel::tool::EndingSignals> signals;
  if (m_timeout) {
    options.timeLimit = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(std::min(*ParseSeconds(*m_timeout), kLongestTimeout)));
    signals.emplace([&stop](int) { stop.request_stop(); });
    options.stop = stop.get_token();
  }
  // The program writes to the same streams: what the tool holds goes first.
  context.Out().flush();
  const qel::IO::ProgramExecResult run = qel::IO::ProgramExec(program, arguments, options);
  signals.reset();

  if (run.end == EProgramEnd::Stopped) {
    // End as the signal would have ended the tool, had it not waited for the program.
    const int signal = qel::tool::EndingSignals::Received();
    std::raise(signal);
    return 128 + signal;
  }
  return Report(context, run);
}

int ExecCommand::Report(qel::tool::Context& context, const qel::IO::ProgramExecResult& run) const {
  std::ostream& err = context.Err();
  switch (run.end) {
    case EProgramEnd::Exited:
      // Windows' codes of a fault or an ended program (0xC0000005) are
      // negative as an int, and known in hexadecimal.
      if (run.exitCode < 0)
        err << "exit status: 0x" << std::hex << std::uppercase << static_cast<std::uint32_t>(run.exitCode)
            << std::dec << std::nouppercase << '\n';
      else
        err << "exit status: " << run.exitCode << '\n';
      return run.exitCode;
    case EProgramEnd::Signalled:
      err << "ended by signal " << run.signal << '\n';
      return 128 + run.signal;
    case EProgramEnd::TimedOut:
      err << "ended by the time limit of " << *m_timeout << " s\n";
      return kExitTimedOut;
    case EProgramEnd::Stopped:
    case EProgramEnd::Failed:
      break;
  }
  const std::string name = m_shell ? std::string(kShell) : m_program;
  if (run.failure == EProgramFailure::Start) {
    // The system's own text: an errno value on Linux, a Windows error code there.
    (void)context.Fail(name + ": " + run.systemError.message());
    return run.systemError == std::errc::no_such_file_or_directory ? kExitNotFound : kExitNotExecutable;
  }
  (void)context.Fail("cannot run '" + name + "': " + run.systemError.message());
  return kExitCannotRun;
}

// The help's text after the options, which names the system's interpreter.
const std::string kDetails =
    "The program's standard input, output and error are the tool's: its output comes out as the "
    "bytes it wrote, as it writes them. Every word after PROGRAM is an argument of the program, "
    "passed unchanged, also when it begins with -.\n"
    "Then a line on standard error tells how it ended: 'exit status: N' (a Windows code such as "
    "0xC0000005 in hexadecimal), 'ended by signal N' or 'ended by the time limit of S s'. The tool's exit "
    "status is the program's, 128 + N when signal N ended it, 124 when the time limit did, 127 when the "
    "program was not found, 126 when it could not be started, 125 when the tool failed otherwise.\n"
    "With --timeout the program runs in a process group of its own (on Windows a job), so that ending it "
    "ends its children too; on Linux it cannot read from the terminal then, and an interrupt or SIGTERM "
    "sent to the tool ends the program before the tool.\n"
    "With --shell, PROGRAM and the ARGs are joined by blanks into one command line for " +
    std::string(kShell) + ".";

const qel::tool::Registration registration{{
    .name = "exec",
    .summary = "run a program with its arguments, no shell in between, and tell how it ended",
    .details = kDetails,
    .make = [] { return std::make_unique<ExecCommand>(); },
}};

}  // namespace
