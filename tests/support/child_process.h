// Test support: the one way the tests start a child process. RunChild runs
// a program with its standard input fed and its output, error and exit
// status collected (RunProgram reads that output as lines); RunInChild runs
// a function in a forked copy of the test, where there is fork.
//
//   const qel::testing::ChildRun run = qel::testing::RunChild("md5sum", {path});
//   EXPECT_EQ(run.status, 0) << run.err;
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qel::testing {

struct ChildRun {
  int processId = 0;
  int status = -1;              // the exit status, or 128 + the signal that ended the child
  bool endedBySignal = false;
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::string input;                       // written to the child's standard input, then closed
  std::vector<std::string> environment;    // NAME=VALUE entries added to the test's own
  std::filesystem::path workingDirectory;  // empty: the test's own
};

/// Runs `program` (looked up on PATH when it holds no slash) with
/// `arguments` (UTF-8) after its own path, and waits for it. Throws
/// std::system_error when it cannot be started. On Windows the exit status
/// is the whole exit code and `endedBySignal` stays false; under Wine, the
/// lines "wine client error:..." that Wine itself may print when the child
/// ends are left out of `err`.
ChildRun RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const ChildOptions& options = {});

#if defined(_WIN32)
/// RunChild with the command line handed to CreateProcessW as it is, for
/// tests of how a program reads it: `program` is the file started, which
/// `commandLine` need not name.
ChildRun RunChildWithCommandLine(const std::filesystem::path& program, std::wstring commandLine,
                                 const ChildOptions& options = {});

/// Under Wine, runs the Windows program `program` with `arguments` as
/// RunChild does, but as Wine starts a program from the host, through its
/// loader (WINELOADER): in a process whose ANSI code page follows LC_ALL in
/// `options.environment` (one that CreateProcessW starts keeps its
/// parent's), from a path of any length (CreateProcessW refuses one longer
/// than MAX_PATH). `processId` stays 0. Nothing on Windows itself.
std::optional<ChildRun> RunThroughWineLoader(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments,
                                             const ChildOptions& options = {});
#endif

struct ProgramRun {
  int processId = 0;
  int exitCode = -1;               // -1 when the program did not exit normally
  std::vector<std::string> lines;  // its standard output, line by line
};

/// RunChild for a program that reports a fact a line: `program` with
/// `arguments` in `workingDirectory` (empty: the test's own).
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory = {});

/// A child's run read as RunProgram reads it.
ProgramRun AsProgramRun(const ChildRun& run);

/// Copies the program at `program` to `target`, with the DLLs of its folder
/// beside the copy (Windows looks for a program's DLLs in its own folder;
/// elsewhere there are none to copy).
void CopyProgram(const std::filesystem::path& program, const std::filesystem::path& target);

#if !defined(_WIN32)
/// Runs `body` in a forked child that exits with what `body` returns, and
/// waits for it; what the child writes on its standard output and error is
/// collected as RunChild does. The child writes with write(2): the C
/// streams' buffers still hold the test's own output, and are not flushed.
/// Throws std::system_error when no child can be made.
ChildRun RunInChild(const std::function<int()>& body);
#endif

}  // namespace qel::testing
