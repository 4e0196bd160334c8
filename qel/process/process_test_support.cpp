#include "qel/process/process_test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace qel::testing {

namespace {

[[noreturn]] void ThrowSystemError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text, start, end - start);
    start = end + 1;
  }
  return lines;
}

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory) {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) ThrowSystemError(errno, "pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());

  std::vector<char*> argv;
  std::string programText = program.string();
  argv.push_back(programText.data());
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
  return {.processId = child,
          .exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1, .lines = SplitLines(output)};
}

std::string FormatUnits(std::wstring_view text) {
  std::string line;
  for (wchar_t unit : text) {
    if (!line.empty()) line.push_back(' ');
    char digits[16];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, static_cast<unsigned long>(unit), 16);
    line.append(digits, end);
  }
  return line;
}

WString ParseUnits(std::string_view line) {
  WString text;
  while (!line.empty()) {
    unsigned long unit = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), unit, 16);
    if (error != std::errc{}) throw std::invalid_argument("not a list of hexadecimal units");
    text.push_back(static_cast<wchar_t>(unit));
    line.remove_prefix(static_cast<std::size_t>(end - line.data()));
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  }
  return text;
}

WString Units(std::initializer_list<char16_t> units) {
  WString text;
  for (char16_t unit : units) text.push_back(static_cast<wchar_t>(unit));
  return text;
}

}  // namespace qel::testing
