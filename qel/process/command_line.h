// The process's command line: is a switch present, and what value does an
// argument name=value carry.
//
//   int main(int argc, char** argv) {
//     qel::ParseCmdLine(argc, argv);  // optional: answer from argv instead
//     if (qel::IsCmdLineArgPresent(L"--Verbose")) ...
//     qel::WString dir = qel::GetCmdLineArgValue(L"--Dir");  // "--Dir=/data/My Files"
//   }
//
// Until the application installs a command line of its own, the one-argument
// queries read the command line the process was started with, program path
// first. Names are matched without regard to the case of A to Z (no other
// letter is folded). A switch with a value is one token name=value.
//
// Tokens are separated by blanks; a token in double quotes may hold blanks
// ("--Dir=/data/My Files"), and a token that reaches a double quote runs on
// through the next one (--Dir="/data/My Files", whose value loses the quotes).
// A double quote without its partner, or an empty pair "", ends the search:
// nothing after it is found.
//
// Install the command line once, early, before other threads ask it: the
// installed object is replaced without a lock.
#pragma once

#include <memory>

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel {

/// A source of command-line answers that the application may install in
/// place of the process's own command line. Its objects may cross module
/// boundaries: the order of the virtual operations is fixed.
class QEL_API ICmdLine {
 public:
  virtual ~ICmdLine();
  /// The value of the argument `name` (the text after "name="), empty if none.
  virtual WString GetArgValue(const wchar_t* name) = 0;
  /// Whether the switch `name` is present, alone or as name=value.
  virtual bool IsArgPresent(const wchar_t* name) = 0;
};

/// A command line held as one text, answered with the library's searches.
class QEL_API ParsedCommandLine : public ICmdLine {
 public:
  /// Answers from `commandLine`, tokens separated by blanks.
  explicit ParsedCommandLine(WString commandLine) noexcept : m_commandLine(std::move(commandLine)) {}
  ~ParsedCommandLine() override;

  WString GetArgValue(const wchar_t* name) override;
  bool IsArgPresent(const wchar_t* name) override;

  /// The text the answers come from.
  [[nodiscard]] const WString& Text() const noexcept { return m_commandLine; }

 private:
  WString m_commandLine;
};

/// Installs the arguments argv[1] to argv[argc - 1] (the program name is
/// skipped), decoded from UTF-8, as the command line. An argument holding a
/// blank or a tab stays one token; a double quote cannot stand inside a token
/// and is left out of the argument; an empty argument gives no token.
/// Invalid UTF-8 becomes one U+FFFF per offending byte. With argc of 1 or
/// less (or a null argv) an empty command line is installed, and every query
/// then finds nothing. Throws Exception::E_NotEnoughMemory or std::bad_alloc; the
/// command line installed before then stays.
QEL_API void ParseCmdLine(int argc, char** argv);

/// Installs `cmdLine`, which the library then owns and deletes when it is
/// replaced or the library is unloaded. An empty pointer returns to the
/// process's own command line.
QEL_API void SetCmdLine(std::unique_ptr<ICmdLine> cmdLine) noexcept;

/// The value of the argument `name` in the installed command line (or the
/// process's own): the text after "name=", without the double quotes that
/// enclose it. Empty when no token matches, so an empty value cannot be told
/// from an absent one.
[[nodiscard]] QEL_API WString GetCmdLineArgValue(const wchar_t* name);

/// The value of the argument `name` in the text `commandLine`, as above. A
/// null text or name finds nothing.
[[nodiscard]] QEL_API WString GetCmdLineArgValue(const wchar_t* commandLine, const wchar_t* name);

/// Whether the switch `name` is present in the installed command line (or
/// the process's own): a token equal to `name`, or starting with "name=".
/// So --Verbose is present for --verbose and --VERBOSE=3, not for
/// --VerboseLog.
[[nodiscard]] QEL_API bool IsCmdLineArgPresent(const wchar_t* name);

/// Whether the switch `name` is present in the text `commandLine`, as above.
/// A null text or name finds nothing.
[[nodiscard]] QEL_API bool IsCmdLineArgPresent(const wchar_t* commandLine, const wchar_t* name);

}  // namespace qel
