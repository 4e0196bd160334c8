// The subcommands of the qel tool and the options they accept.
//
// Each subcommand lives in its own <name>_command.cpp and registers itself:
//
//   const qel::tool::Registration registration{{
//       .name = "md5",
//       .summary = "print the MD5 digest of files",
//       .operands = "FILE...",
//       .minOperands = 1,
//       .options = {{.name = "binary", .help = "..."}},
//       .run = [](const qel::tool::Invocation& call) { ... return 0; },
//   }};
//
// The driver parses `qel NAME [OPTION...] [OPERAND...]`, answers --help for
// every subcommand, refuses unknown options and wrong operand counts with a
// clear message and exit status 2, applies the global options every
// subcommand accepts, then calls run. A run returns the process's exit status.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::tool {

/// Exit statuses shared by every subcommand.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the operation itself failed
inline constexpr int kExitUsage = 2;    // the command line was wrong

/// One --name option. Without a value name it is a flag.
struct OptionSpec {
  std::string_view name;
  std::string_view valueName;
  std::string_view help;
};

class Invocation;

struct CommandSpec {
  std::string_view name;
  std::string_view summary;
  std::string_view operands;  // how the operands read in the usage line, e.g. "FILE..."
  int minOperands = 0;
  int maxOperands = -1;  // -1: no upper bound
  std::vector<OptionSpec> options;
  std::string_view details;  // further help text, printed after the options
  std::function<int(const Invocation&)> run;
};

/// What a subcommand receives: its operands, its options and the streams.
class Invocation {
 public:
  Invocation(const CommandSpec& command, std::vector<std::string> operands,
             std::map<std::string, std::string, std::less<>> options, std::ostream& out, std::ostream& err)
      : m_command(command), m_operands(std::move(operands)), m_options(std::move(options)), m_out(out), m_err(err) {}

  [[nodiscard]] const std::vector<std::string>& Operands() const noexcept { return m_operands; }
  /// True when the option was given (flag or valued).
  [[nodiscard]] bool Has(std::string_view option) const { return m_options.contains(option); }
  /// The option's value, if it was given.
  [[nodiscard]] std::optional<std::string> Value(std::string_view option) const;
  [[nodiscard]] std::ostream& Out() const noexcept { return m_out; }
  [[nodiscard]] std::ostream& Err() const noexcept { return m_err; }
  /// Prints "qel NAME: message" on the error stream and returns kExitFailure.
  int Fail(std::string_view message) const;

 private:
  const CommandSpec& m_command;
  std::vector<std::string> m_operands;
  std::map<std::string, std::string, std::less<>> m_options;
  std::ostream& m_out;
  std::ostream& m_err;
};

/// An option every subcommand accepts. `apply` runs before the subcommand,
/// with the option's value (empty for a flag); it returns an error message
/// to refuse the value, or nothing.
struct GlobalOption {
  OptionSpec definition;
  std::function<std::optional<std::string>(std::string_view value)> apply;
};

/// Registers a subcommand at static-initialisation time.
struct Registration {
  explicit Registration(CommandSpec command);
};

/// Registers a global option at static-initialisation time.
struct GlobalRegistration {
  explicit GlobalRegistration(GlobalOption option);
};

/// Runs the tool on `arguments` (without the program name).
int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace qel::tool
