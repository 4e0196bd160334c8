// The options every qel subcommand accepts for its log: how much it writes
// (--verbosity) and the file it also writes to (--log-file). The tool's log
// goes to standard error (tool_log.h).
#include <array>
#include <cctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "command.h"
#include "file_io.h"
#include "narrow_file_name.h"
#include "tool_log.h"

namespace {

using qel::Log::Verbosity;

struct VerbosityName {
  std::string_view name;
  Verbosity verbosity;
};

constexpr std::array<VerbosityName, 7> kVerbosityNames{{
    {"off", Verbosity::Off},
    {"error", Verbosity::Error},
    {"warning", Verbosity::Warn},
    {"warn", Verbosity::Warn},
    {"info", Verbosity::Info},
    {"debug", Verbosity::Debug},
    {"trace", Verbosity::Trace},
}};

bool EqualIgnoringCase(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(left[i])) != std::tolower(static_cast<unsigned char>(right[i])))
      return false;
  return true;
}

// A level by name (any case) or by its number, 0 (off) to 5 (trace).
std::optional<Verbosity> ParseVerbosity(std::string_view text) {
  for (const VerbosityName& each : kVerbosityNames)
    if (EqualIgnoringCase(text, each.name)) return each.verbosity;
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '5') return static_cast<Verbosity>(text[0] - '0');
  return std::nullopt;
}

std::optional<std::string> ApplyVerbosity(const std::string& value) {
  const std::optional<Verbosity> verbosity = ParseVerbosity(value);
  if (!verbosity) return "unknown verbosity '" + value + "' (off, error, warning, info, debug, trace or 0 to 5)";
  qel::tool::ToolLog().SetVerbosityLevel(*verbosity);
  return std::nullopt;
}

// The logger refuses a name without a folder; from a shell, a bare name
// means a file in the current folder.
std::optional<std::string> ApplyLogFile(const std::string& value) {
  try {
    const std::optional<std::string> path =
        qel::tool::NarrowFileName(std::filesystem::absolute(qel::tool::OperandPath(value)));
    if (!path) return "cannot log to '" + value + "': the logger takes no name with characters beyond the ANSI code page";
    if (qel::tool::ToolLog().ToFile(path->c_str(), /*truncate=*/true, /*keepOtherFiles=*/false)) return std::nullopt;
  } catch (const std::exception& error) {
    return "cannot log to '" + value + "': " + error.what();
  }
  return "cannot log to '" + value + "': its folder is missing, not a folder or not writable";
}

const qel::tool::GlobalRegistration verbosityOption{{
    .name = "verbosity",
    .valueName = "LEVEL",
    .help = "log up to LEVEL: off, error, warning, info (the default), debug or trace",
    .apply = ApplyVerbosity,
}};

const qel::tool::GlobalRegistration logFileOption{{
    .name = "log-file",
    .valueName = "PATH",
    .help = "also write the log to PATH, emptied first",
    .apply = ApplyLogFile,
}};

}  // namespace
