// The subcommands of the qel tool, the options they accept and the driver
// that parses a command line and runs one of them.
//
// Each subcommand lives in its own <name>_command.cpp: a class that declares
// its options and operands on its CLI11 subcommand and then runs, and a
// registration at static-initialisation time:
//
//   class Md5Command final : public qel::tool::Command {
//    public:
//     void Define(CLI::App& command) override {
//       command.add_flag("-c,--check", m_check, "read digests from the FILEs and check them");
//       command.add_option("FILE", m_files, "the files to hash")->type_name("FILE");
//     }
//     int Run(qel::tool::Context& context) override { ... return qel::tool::kExitSuccess; }
//    private:
//     bool m_check = false;
//     std::vector<std::string> m_files;
//   };
//
//   const qel::tool::Registration registration{{
//       .name = "md5",
//       .summary = "print or check MD5 digests",
//       .details = "...",
//       .make = [] { return std::make_unique<Md5Command>(); },
//   }};
//
// The driver answers -h, --help and --version for the tool and for every
// subcommand, adds the global options to each, refuses unknown options,
// missing and extra operands and refused values with "qel NAME: message"
// and exit status 2, applies the global options, runs the subcommand and
// reports a failed write of standard output as "write error" (status 1).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace qel::tool {

/// Exit statuses shared by every subcommand.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the operation itself failed
inline constexpr int kExitUsage = 2;    // the command line was wrong

/// What a running subcommand writes to, and the tool's ways of reporting.
class Context {
 public:
  Context(std::string_view name, std::ostream& out, std::ostream& err) : m_name(name), m_out(out), m_err(err) {}

  [[nodiscard]] std::string_view Name() const noexcept { return m_name; }
  [[nodiscard]] std::ostream& Out() const noexcept { return m_out; }
  [[nodiscard]] std::ostream& Err() const noexcept { return m_err; }

  /// Prints "qel NAME: message" on the error stream; returns kExitFailure.
  int Fail(std::string_view message) const;
  /// Prints "qel NAME: FILE: reason" on the error stream, the reason being
  /// the system's text for `errorNumber` (an errno value); returns
  /// kExitFailure.
  int FailWithFile(std::string_view file, int errorNumber) const;
  /// Prints "qel NAME: message" and a pointer to the command's help;
  /// returns kExitUsage.
  int UsageFail(std::string_view message) const;
  /// Prints "qel NAME: write error" with the system's text for `errorNumber`
  /// (none for 0): standard output could not be written. Returns
  /// kExitFailure; the driver then reports it no more.
  int FailToWriteOutput(int errorNumber);
  [[nodiscard]] bool ReportedWriteError() const noexcept { return m_reportedWriteError; }

 private:
  std::string_view m_name;
  std::ostream& m_out;
  std::ostream& m_err;
  bool m_reportedWriteError = false;
};

/// One subcommand: its options and operands, then its run.
class Command {
 public:
  virtual ~Command() = default;
  /// Declares the options and operands on `command`, bound to members that
  /// Run reads. Help and version options, and the global options, are added
  /// by the driver.
  virtual void Define(CLI::App& command) = 0;
  /// Runs once the command line was accepted; returns the exit status.
  [[nodiscard]] virtual int Run(Context& context) = 0;
};

struct CommandInfo {
  std::string_view name;
  std::string_view summary;  // one line for the tool's list of commands
  std::string_view details;  // further help text after the options; paragraphs split by '\n'
  std::function<std::unique_ptr<Command>()> make;
};

/// Registers a subcommand at static-initialisation time.
struct Registration {
  explicit Registration(CommandInfo command);
};

/// An option every subcommand accepts, --NAME VALUE. `apply` runs before the
/// subcommand, with the value given; it returns an error message to refuse
/// the value, or nothing.
struct GlobalOption {
  std::string_view name;
  std::string_view valueName;
  std::string_view help;
  std::function<std::optional<std::string>(const std::string& value)> apply;
};

/// Registers a global option at static-initialisation time.
struct GlobalRegistration {
  explicit GlobalRegistration(GlobalOption option);
};

/// Runs the tool on `arguments` (without the program name); returns the
/// process's exit status.
int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace qel::tool
