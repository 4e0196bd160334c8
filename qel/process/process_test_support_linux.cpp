/*
 * Runs a program with its standard output on a pipe, reads that to the end and then collects the
 * exit status; a second helper forks a child that reports its debugger state as its exit code.
 */
#include "qel/process/process_test_support.h"

#include "qel/process/debug_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace qel::testing {

namespace {

// Takes the error as an argument because posix_spawn returns it instead of setting errno.
[[noreturn]] void ThrowSystemError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory) {
  int pipeEnds[2];
  // Close-on-exec keeps both ends out of the started program; the copy that dup2 makes as its
  // standard output does not inherit the flag.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) ThrowSystemError(errno, "pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  std::vector<char*> argv;
  std::string programText = program.string();
  argv.push_back(programText.data());
  // argv needs writable, terminated strings, so it points into these copies, which must outlive
  // the spawn.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, programText.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    ThrowSystemError(spawned, "posix_spawn");
  }

  std::string output;
  char chunk[4096];
  // End of file comes only once the write ends are closed, this process's own included. Reading
  // comes before waiting, because a child that fills the pipe blocks until someone reads.
  for (;;) {
    const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(pipeEnds[0]);

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) ThrowSystemError(errno, "waitpid");
  }
  // A child ended by a signal has no exit code and reports -1.
  return {.processId = child,
          .exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1, .lines = SplitLines(output)};
}

int AskChildWhetherDebugged(const std::filesystem::path& /*testProgram*/, bool traced) {
  const pid_t child = ::fork();
  if (child == 0) {
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    if (traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
    ::_exit(Debug::IsDebuggerAttached() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qel::testing
