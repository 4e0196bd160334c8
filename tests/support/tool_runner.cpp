/*
 * Turns a test's plain strings into one ProgramExec call and its outcome into a ToolResult.
 * RunTool only fills in the built tool's path; RunToolAt does the work, merging the environment,
 * choosing the input mode and copying both output streams.
 */
#include "tests/support/tool_runner.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "qel/io/process/program_exec.h"

#if defined(_WIN32)
#define QEL_ENVIRONMENT _environ
#else
extern char** environ;
#define QEL_ENVIRONMENT environ
#endif

namespace qel::testing {

namespace {

// An entry without '=' is its own name, since substr takes npos as "to the end".
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The test's own environment with `added` in front, replacing entries of
// the same names.
Vector<String> EnvironmentWith(const std::vector<std::string>& added) {
  Vector<String> entries;
  for (const std::string& entry : added) entries.emplace_back(entry.data(), entry.size());
  // The array ends at a null entry, and the pointer itself may be null when the environment has
  // been cleared.
  for (char** own = QEL_ENVIRONMENT; own != nullptr && *own != nullptr; ++own) {
    const std::string_view entry(*own);
    bool replaced = false;
    // Whole names are compared, so an added PATH=/x drops the test's own PATH but leaves PATHEXT.
    // Entries within the added list are not compared with each other.
    for (const std::string& mine : added) replaced = replaced || NameOf(mine) == NameOf(entry);
    if (!replaced) entries.emplace_back(entry);
  }
  return entries;
}

}  // namespace

ToolResult RunTool(const std::vector<std::string>& arguments, const std::string& input,
                   const std::vector<std::string>& environment, const std::filesystem::path& workingDirectory) {
  return RunToolAt(ToolPath(), arguments, input, environment, workingDirectory);
}

std::filesystem::path ToolPath() { return QEL_TOOL_PATH; }

ToolResult RunToolAt(const std::filesystem::path& tool, const std::vector<std::string>& arguments,
                     const std::string& input, const std::vector<std::string>& environment,
                     const std::filesystem::path& workingDirectory) {
  IO::ProgramExecOptions options;
  if (!environment.empty()) options.environment = EnvironmentWith(environment);
  options.workingDirectory = workingDirectory;
  // A tool that streams writes its output while it reads its input: both
  // are served at once.
  options.input = input.empty() ? IO::EProgramInput::Nothing : IO::EProgramInput::Bytes;
  options.inputBytes = input;
  Vector<String> tokens;
  for (const std::string& argument : arguments) tokens.emplace_back(argument.data(), argument.size());

  const IO::ProgramExecResult run = IO::ProgramExec(tool, tokens, options);
  // A tool that never started throws here, so a status in the result always comes from a process
  // that ran.
  if (run.end == IO::EProgramEnd::Failed)
    throw std::runtime_error("cannot start " + tool.string() + ": " + run.systemError.message());
  ToolResult result;
  // This is the shell's convention: an end by SIGSEGV, signal 11, gives 139. A tool that itself
  // exits with 139 looks the same.
  result.status = run.end == IO::EProgramEnd::Exited ? run.exitCode : 128 + run.signal;
  // Copying by length keeps zero bytes, which ciphertext and other binary output may hold.
  result.out.assign(run.output.data(), run.output.size());
  result.err.assign(run.error.data(), run.error.size());
  return result;
}

}  // namespace qel::testing
