/*
 * Turns the arguments of one tool call into a call of a registered subcommand's run function.
 * Registration objects fill a shared registry, which RunTool then reads to find the command and
 * its options. Arguments are parsed and counted first, then global options are applied, and only
 * then does the command run with an Invocation. Lookups hand out pointers into the registry's
 * vectors, so nothing may be registered while RunTool is working.
 */
#include "command.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <ostream>

#include "qel/log/facade.h"
#include "tool_toggles.h"
#include "version.h"

namespace qel::tool {

namespace {

struct Registry {
  std::vector<CommandSpec> commands;
  std::vector<GlobalOption> globals;
};

Registry& TheRegistry() {
  // Built on first use, so a registration in another source file can run before this file's own
  // statics are initialised.
  static Registry registry;
  return registry;
}

const CommandSpec* FindCommand(std::string_view name) {
  const auto& commands = TheRegistry().commands;
  auto found = std::ranges::find(commands, name, &CommandSpec::name);
  return found == commands.end() ? nullptr : &*found;
}

void PrintOption(std::ostream& out, const OptionSpec& option) {
  std::string left = "  --";
  left += option.name;
  if (!option.valueName.empty()) {
    left += ' ';
    left += option.valueName;
  }
  out << left;
  // Help text starts at column 28: "  --key-file FILE" is 17 characters and gets 11 blanks. A left
  // part of 28 or more still gets one blank.
  out << std::string(left.size() < 28 ? 28 - left.size() : 1, ' ') << option.help << '\n';
}

void PrintCommandHelp(std::ostream& out, const CommandSpec& command) {
  out << "usage: qel " << command.name << " [OPTION...]";
  if (!command.operands.empty()) out << ' ' << command.operands;
  out << "\n\n" << command.summary << "\n\nOptions:\n";
  for (const auto& option : command.options) PrintOption(out, option);
  for (const auto& global : TheRegistry().globals) PrintOption(out, global.definition);
  // RunTool handles help by name before any lookup, so it is in no option list and is added here
  // by hand.
  PrintOption(out, {"help", "", "print this help and exit"});
  if (!command.details.empty()) out << '\n' << command.details << '\n';
}

void PrintToolHelp(std::ostream& out) {
  out << "usage: qel COMMAND [OPTION...] [OPERAND...]\n"
         "       qel --help | --version\n\n"
         "A command-line tool over the QelBase library.\n\nCommands:\n";
  // Sorts a copy: reordering the registry itself would change what pointers from FindCommand refer
  // to.
  auto commands = TheRegistry().commands;
  std::ranges::sort(commands, {}, &CommandSpec::name);
  for (const auto& command : commands) {
    std::string left = "  ";
    left += command.name;
    out << left << std::string(left.size() < 16 ? 16 - left.size() : 1, ' ') << command.summary << '\n';
  }
  out << "\nRun 'qel COMMAND --help' for the options of a command.\n";
}

// The command's own options are searched first, so they win over a global option of the same name.
const OptionSpec* FindOption(const CommandSpec& command, std::string_view name) {
  for (const auto& option : command.options)
    if (option.name == name) return &option;
  for (const auto& global : TheRegistry().globals)
    if (global.definition.name == name) return &global.definition;
  return nullptr;
}

int UsageError(std::ostream& err, std::string_view command, std::string_view message) {
  err << "qel " << command << ": " << message << "\nTry 'qel " << command << " --help'.\n";
  return kExitUsage;
}

}  // namespace

// An option given without text, such as a flag or "--name=", yields an empty string; nullopt means
// it was absent.
std::optional<std::string> Invocation::Value(std::string_view option) const {
  auto found = m_options.find(option);
  if (found == m_options.end()) return std::nullopt;
  return found->second;
}

int Invocation::Fail(std::string_view message) const {
  m_err << "qel " << m_command.name << ": " << message << '\n';
  return kExitFailure;
}

Registration::Registration(CommandSpec command) { TheRegistry().commands.push_back(std::move(command)); }

GlobalRegistration::GlobalRegistration(GlobalOption option) { TheRegistry().globals.push_back(std::move(option)); }

int RunTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.empty()) {
    PrintToolHelp(err);
    return kExitUsage;
  }
  const std::string& first = arguments.front();
  if (first == "--help" || first == "-h" || first == "help") {
    PrintToolHelp(out);
    return kExitSuccess;
  }
  if (first == "--version") {
    out << "qel " << kToolVersion << '\n';
    return kExitSuccess;
  }
  const CommandSpec* command = FindCommand(first);
  if (command == nullptr) {
    err << "qel: unknown command '" << first << "'\nRun 'qel --help' for the list of commands.\n";
    return kExitUsage;
  }

  std::vector<std::string> operands;
  std::map<std::string, std::string, std::less<>> options;
  bool optionsEnded = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" or a single-dash word such as "-x" counts as an operand, which lets commands use
    // "-" for a standard stream.
    if (optionsEnded || argument.size() < 2 || !argument.starts_with("--")) {
      operands.push_back(argument);
      continue;
    }
    // Only the first "--" is dropped; a later one is kept as an operand.
    if (argument == "--") {
      optionsEnded = true;
      continue;
    }
    const std::string_view body = std::string_view(argument).substr(2);
    const std::size_t equals = body.find('=');
    // Without '=', equals is npos and substr takes the whole body. "--iv=00" splits into "iv" and
    // "00"; further '=' signs stay in the value.
    const std::string_view name = body.substr(0, equals);
    // Answered before operands are counted or global options applied, so "qel md5 --help" works
    // without a file. A bad option earlier on the line is still reported first.
    if (name == "help") {
      PrintCommandHelp(out, *command);
      return kExitSuccess;
    }
    const OptionSpec* option = FindOption(*command, name);
    if (option == nullptr) return UsageError(err, command->name, "unknown option '--" + std::string(name) + "'");
    std::string value;
    if (option->valueName.empty()) {
      // Tests for the '=' itself, so a flag written "--name=" is refused too.
      if (equals != std::string_view::npos)
        return UsageError(err, command->name, "option '--" + std::string(name) + "' takes no value");
    } else if (equals != std::string_view::npos) {
      value = body.substr(equals + 1);
    } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      // A value that looks like an option is an option forgotten its value;
      // --name=--value still passes one that starts with dashes.
      value = arguments[++i];
    } else {
      return UsageError(err, command->name, "option '--" + std::string(name) + "' needs a value");
    }
    // A repeated option overwrites the earlier value: the last one wins.
    options[std::string(name)] = std::move(value);
  }

  const auto count = static_cast<int>(operands.size());
  if (count < command->minOperands)
    return UsageError(err, command->name, command->minOperands == 1 && command->maxOperands == 1
                                              ? "missing operand " + std::string(command->operands)
                                              : "missing operands " + std::string(command->operands));
  if (command->maxOperands >= 0 && count > command->maxOperands)
    return UsageError(err, command->name, "too many operands");

  try {
    // Global options take effect in registration order, not in the order typed, and only once the
    // whole line has parsed. A refused value is a usage error (2), an exception a failure (1).
    for (const auto& global : TheRegistry().globals) {
      auto given = options.find(global.definition.name);
      if (given == options.end()) continue;
      if (auto refusal = global.apply(given->second)) return UsageError(err, command->name, *refusal);
    }
  } catch (const std::exception& e) {
    err << "qel " << command->name << ": " << e.what() << '\n';
    return kExitFailure;
  }

  // The driver's records are debug records: at the default verbosity the
  // tool's output stays exactly what the subcommand prints.
  const std::string commandName = "qel " + std::string(command->name);
  // Logged after the global options so that a verbosity given on this line already applies, and
  // before operands is moved from below.
  qel::Log::Debug((commandName + ": started with " + std::to_string(operands.size()) + " operand(s)").c_str());
  const Invocation invocation(*command, std::move(operands), std::move(options), out, err);
  // Times the run alone, not parsing; a steady clock is unaffected by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  int status = kExitFailure;
  try {
    status = command->run(invocation);
  } catch (const std::exception& e) {
    qel::Log::Debug((commandName + ": " + e.what()).c_str());
    status = invocation.Fail(e.what());
  } catch (...) {
    // Last resort for thrown objects not derived from std::exception, so that they too end as exit
    // status 1 instead of terminating the process.
    status = invocation.Fail("failed with an exception of an unknown type");
  }
  // Goes to the error stream, keeping the command's own output unchanged, and is printed for
  // failed runs as well.
  if (g_printTimings.IsFeatureEnabled()) {
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
    err << "qel " << command->name << ": " << std::fixed << std::setprecision(3) << elapsed.count() << " ms\n";
  }
  qel::Log::Debug((commandName + ": finished with exit status " + std::to_string(status)).c_str());
  // Comes after the last record, so the flush covers the finish message too.
  qel::Log::Flush();
  return status;
}

}  // namespace qel::tool
