#include "command.h"

#include <CLI/App.hpp>
#include <CLI/Config.hpp>
#include <CLI/Formatter.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <utility>

#include "help_formatter.h"
#include "tool_log.h"
#include "tool_toggles.h"
#include "version.h"

namespace qel::tool {

namespace {

struct Registry {
  std::vector<CommandInfo> commands;
  std::vector<GlobalOption> globals;
};

Registry& TheRegistry() {
  // Built on first use, so a registration in another source file can run before this file's own
  // statics are initialised.
  static Registry registry;
  return registry;
}

constexpr const char* kGlobalGroup = "Global options";

// The values the global options were given, wherever they stood on the line.
using GlobalValues = std::vector<std::optional<std::string>>;

void AddStandardOptions(CLI::App& app, GlobalValues& values) {
  app.set_version_flag("--version", std::string("qel ") + kToolVersion, "print the version and exit");
  const auto& globals = TheRegistry().globals;
  for (std::size_t i = 0; i < globals.size(); ++i) {
    const GlobalOption& global = globals[i];
    app.add_option_function<std::string>(
           "--" + std::string(global.name), [&values, i](const std::string& value) { values[i] = value; },
           std::string(global.help))
        ->type_name(std::string(global.valueName))
        ->group(kGlobalGroup);
  }
}

// The subcommand the command line chose, or null.
const CLI::App* ChosenCommand(const CLI::App& tool) {
  const std::vector<CLI::App*> chosen = tool.get_subcommands();
  return chosen.empty() ? nullptr : chosen.front();
}

// "qel" or "qel NAME", as messages and usage lines name the command.
std::string CallName(const CLI::App* command) {
  return command == nullptr ? std::string("qel") : "qel " + command->get_name();
}

int UsageError(std::ostream& err, const std::string& callName, std::string_view message) {
  err << callName << ": " << message << "\nTry '" << callName << " --help'.\n";
  return kExitUsage;
}

// A refused command line: what to say, and the command it concerns.
struct Refusal {
  std::string message;
  std::string callName;
};

// Words that no option or operand took are named for what they look like,
// before anything else is missed (an unknown option is likelier the cause
// than a missing operand); one before the command is the tool's own.
// CLI11's own texts cover the rest.
Refusal RefusalOf(const CLI::App& tool, const CLI::ParseError& error) {
  const CLI::App* command = ChosenCommand(tool);
  for (const CLI::App* app : {&tool, command}) {
    if (app == nullptr) continue;
    const std::vector<std::string> extras = app->remaining(false);
    for (const std::string& word : extras)
      if (word.size() > 1 && word.front() == '-')
        return {"unknown option '" + word + "'", CallName(app == &tool ? nullptr : app)};
    if (!extras.empty() && app == &tool) return {"unknown command '" + extras.front() + "'", "qel"};
    if (!extras.empty()) return {"extra operand '" + extras.front() + "'", CallName(app)};
  }
  return {error.what(), CallName(command)};
}

// CLI11 gives an option that needs a value the next word whatever it is, as
// getopt does. Here a value that looks like an option is an option whose
// value was forgotten ("--key-file --iv HEX" would read the key from a file
// named --iv); --NAME=--VALUE still passes one that starts with dashes.
// Returns the refusal's message and the command it concerns.
std::optional<std::pair<std::string, std::string>> ForgottenValue(const CLI::App& tool,
                                                                  const std::vector<std::string>& arguments) {
  const CLI::App* app = &tool;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& word = arguments[i];
    if (word == "--") break;
    // A command that runs another takes every word from its first operand on as that one's.
    if (app != &tool && app->get_positionals_at_end() && !word.starts_with("-")) break;
    if (app == &tool && !word.starts_with("-")) {
      const auto named = tool.get_subcommands([&word](const CLI::App* command) { return command->check_name(word); });
      if (named.empty()) break;
      app = named.front();
      continue;
    }
    if (!word.starts_with("--") || word.find('=') != std::string::npos) continue;
    const CLI::Option* option = app->get_option_no_throw(word);
    if (option == nullptr || option->get_items_expected_min() == 0) continue;
    if (i + 1 == arguments.size() || arguments[i + 1].starts_with("--"))
      return std::pair{"option '" + word + "' needs a value", CallName(app == &tool ? nullptr : app)};
    ++i;
  }
  return std::nullopt;
}

void PrintWriteError(std::ostream& err, std::string_view callName, int errorNumber) {
  err << callName << ": write error";
  if (errorNumber != 0) err << ": " << std::strerror(errorNumber);
  err << '\n';
}

// Writes out what `out` buffers; a write that failed, now or before, is
// reported as the standard tools report it, with the system's reason when
// it is known: `earlier` is the errno value of a write that failed before,
// as a flush of a failed stream does nothing and tells nothing.
int FinishOutput(std::ostream& out, std::ostream& err, const std::string& callName, int status, int earlier) {
  int error = earlier;
  if (!out.fail()) {
    errno = 0;
    out.flush();
    error = errno;
  }
  if (!out.fail()) return status;
  PrintWriteError(err, callName, error);
  return kExitFailure;
}

// Prints a text the driver answers with itself (help, version) and ends.
int Answer(std::ostream& out, std::ostream& err, const std::string& callName, const std::string& text) {
  errno = 0;
  out << text;
  return FinishOutput(out, err, callName, kExitSuccess, errno);
}

int RunCommand(const CLI::App& chosen, Command& command, std::ostream& out, std::ostream& err) {
  const std::string callName = CallName(&chosen);
  qel::Log::LoggerExtended& log = ToolLog();
  // The driver's records are debug records: at the default verbosity the
  // tool writes nothing but what the command itself reports.
  log.Log(qel::Log::Verbosity::Debug, (callName + ": started").c_str());
  Context context(chosen.get_name(), out, err);
  const auto started = std::chrono::steady_clock::now();
  int status = kExitFailure;
  try {
    status = command.Run(context);
  } catch (const std::exception& e) {
    log.Log(qel::Log::Verbosity::Debug, (callName + ": " + e.what()).c_str());
    status = context.Fail(e.what());
  } catch (...) {
    status = context.Fail("failed with an exception of an unknown type");
  }
  if (g_printTimings.IsFeatureEnabled()) {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    err << callName << ": " << std::fixed << std::setprecision(3) << elapsed.count() << " ms\n";
  }
  if (!context.ReportedWriteError()) status = FinishOutput(out, err, callName, status, context.OutputError());
  log.Log(qel::Log::Verbosity::Debug, (callName + ": finished with exit status " + std::to_string(status)).c_str());
  log.Flush();
  return status;
}

}  // namespace

std::ostream& Context::Err() const {
  if (!m_out.fail()) {
    errno = 0;
    m_out.flush();
  }
  NoteOutput();
  return m_err;
}

void Context::NoteOutput() const {
  if (OutputFailed() || !m_out.fail()) return;
  m_outputError = errno;
  m_outputFailed.store(true, std::memory_order_release);
}

int Context::OutputError() const {
  NoteOutput();
  return m_outputError;
}

int Context::Fail(std::string_view message) const {
  Err() << "qel " << m_name << ": " << message << '\n';
  return kExitFailure;
}

int Context::FailWithFile(std::string_view file, int errorNumber) const {
  Err() << "qel " << m_name << ": " << file << ": " << std::strerror(errorNumber) << '\n';
  return kExitFailure;
}

int Context::UsageFail(std::string_view message) const {
  return UsageError(Err(), "qel " + std::string(m_name), message);
}

int Context::FailToWriteOutput(int errorNumber) {
  PrintWriteError(Err(), "qel " + std::string(m_name), errorNumber);
  m_reportedWriteError = true;
  return kExitFailure;
}

Registration::Registration(CommandInfo command) { TheRegistry().commands.push_back(std::move(command)); }

GlobalRegistration::GlobalRegistration(GlobalOption option) { TheRegistry().globals.push_back(std::move(option)); }

int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App tool("a command-line tool over the QelBase library", "qel");
  // Options are --NAME and -N on every system. CLI11 takes /NAME for one on
  // Windows, where it is a path from the drive's root as often ("qel md5
  // /scans/a.e57"), or an option of the program that qel exec runs.
  // Inherited by the subcommands added below.
  tool.allow_windows_style_options(false);
  tool.formatter(std::make_shared<HelpFormatter>());
  tool.set_help_flag("-h,--help", "print this help and exit");
  tool.footer("Run 'qel COMMAND --help' for the options and operands of a command.");
  GlobalValues globals(TheRegistry().globals.size());
  AddStandardOptions(tool, globals);

  std::vector<std::unique_ptr<Command>> commands;
  for (const CommandInfo& info : TheRegistry().commands) {
    CLI::App* sub = tool.add_subcommand(std::string(info.name), std::string(info.summary));
    sub->footer(std::string(info.details));
    AddStandardOptions(*sub, globals);
    commands.push_back(info.make());
    commands.back()->Define(*sub);
  }

  if (arguments.empty()) {
    err << tool.help();
    return FinishOutput(out, err, "qel", kExitUsage, 0);
  }
  if (auto forgotten = ForgottenValue(tool, arguments)) return UsageError(err, forgotten->second, forgotten->first);
  // CLI11 takes the words last first.
  std::vector<std::string> words(arguments.rbegin(), arguments.rend());
  try {
    tool.parse(words);
  } catch (const CLI::CallForHelp&) {
    return Answer(out, err, CallName(ChosenCommand(tool)), tool.help());
  } catch (const CLI::CallForAllHelp&) {
    return Answer(out, err, CallName(ChosenCommand(tool)), tool.help());
  } catch (const CLI::CallForVersion& version) {
    return Answer(out, err, CallName(ChosenCommand(tool)), version.what() + std::string("\n"));
  } catch (const CLI::ParseError& error) {
    const Refusal refusal = RefusalOf(tool, error);
    return UsageError(err, refusal.callName, refusal.message);
  }

  const CLI::App* chosen = ChosenCommand(tool);
  if (chosen == nullptr) return UsageError(err, "qel", "missing command");
  const std::string callName = CallName(chosen);
  try {
    const auto& definitions = TheRegistry().globals;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
      if (!globals[i]) continue;
      if (auto refusal = definitions[i].apply(*globals[i])) return UsageError(err, callName, *refusal);
    }
  } catch (const std::exception& e) {
    err << callName << ": " << e.what() << '\n';
    return kExitFailure;
  }

  const auto& infos = TheRegistry().commands;
  const auto index = static_cast<std::size_t>(
      std::ranges::find(infos, chosen->get_name(), [](const CommandInfo& info) { return std::string(info.name); }) -
      infos.begin());
  return RunCommand(*chosen, *commands[index], out, err);
}

}  // namespace qel::tool
