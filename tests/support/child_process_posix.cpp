// RunChild and RunInChild on POSIX: posix_spawnp and fork, with pipes the
// test serves all at once through poll.
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

extern char** environ;

namespace qel::testing {

namespace {

[[noreturn]] void ThrowSystemError(int error, const char* what) {
  throw std::system_error(error, std::generic_category(), what);
}

// Both ends close on exec: the child gets its copies through dup2 only.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) ThrowSystemError(errno, "pipe2");
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    Close(read);
    Close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  static void Close(int& end) noexcept {
    if (end >= 0) ::close(end);
    end = -1;
  }
};

void Decode(int waitStatus, int& status, bool& endedBySignal) {
  endedBySignal = WIFSIGNALED(waitStatus);
  status = endedBySignal ? 128 + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

int Wait(pid_t child) {
  int waitStatus = 0;
  while (::waitpid(child, &waitStatus, 0) < 0)
    if (errno != EINTR) ThrowSystemError(errno, "waitpid");
  return waitStatus;
}

// Reads the child's output and error and writes its input, all at once, so
// that a child that fills one pipe while the test waits on another never
// stalls.
void Exchange(Pipe& in, Pipe& out, Pipe& err, const std::string& input, ChildRun& run) {
  std::size_t written = 0;
  if (input.empty()) {
    Pipe::Close(in.write);
  } else {
    // A child that writes its output while it reads its input would wait
    // for this loop, and a blocking write of the whole input for the child.
    ::fcntl(in.write, F_SETFL, ::fcntl(in.write, F_GETFL) | O_NONBLOCK);
  }
  pollfd ends[3] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}, {in.write, POLLOUT, 0}};
  std::string* const targets[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    ends[2].fd = in.write;
    if (::poll(ends, 3, -1) < 0) {
      if (errno == EINTR) continue;
      ThrowSystemError(errno, "poll");
    }
    for (int i = 0; i < 2; ++i) {
      if (ends[i].fd < 0 || (ends[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t count = ::read(ends[i].fd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count > 0) {
        targets[i]->append(buffer, static_cast<std::size_t>(count));
      } else {
        Pipe::Close(i == 0 ? out.read : err.read);
        ends[i].fd = -1;
        --open;
      }
    }
    if (in.write >= 0 && (ends[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t count = ::write(in.write, input.data() + written, input.size() - written);
      if (count > 0) written += static_cast<std::size_t>(count);
      if ((count < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) Pipe::Close(in.write);
    }
  }
  Pipe::Close(in.write);
}

// Serves the pipes of the started `child` until its output and error end,
// then waits for it.
ChildRun Collect(pid_t child, Pipe& in, Pipe& out, Pipe& err, const std::string& input) {
  // The child's ends are its own now.
  Pipe::Close(in.read);
  Pipe::Close(out.write);
  Pipe::Close(err.write);
  ChildRun run;
  run.processId = child;
  try {
    Exchange(in, out, err, input, run);
  } catch (...) {
    // Closed first, so that a child blocked on a pipe ends.
    Pipe::Close(in.write);
    Pipe::Close(out.read);
    Pipe::Close(err.read);
    (void)Wait(child);
    throw;
  }
  Decode(Wait(child), run.status, run.endedBySignal);
  return run;
}

}  // namespace

ChildRun RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const ChildOptions& options) {
  // A child that exits before it read all of its input must not take the
  // test down with SIGPIPE.
  static const bool ignoringSigpipe = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
  (void)ignoringSigpipe;

  Pipe in, out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

  std::vector<std::string> words{program.string()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> entries(options.environment);
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) ThrowSystemError(spawned, "posix_spawnp");
  return Collect(child, in, out, err, options.input);
}

ChildRun RunInChild(const std::function<int()>& body) {
  Pipe in, out, err;
  const pid_t child = ::fork();
  if (child < 0) ThrowSystemError(errno, "fork");
  if (child == 0) {
    if (::dup2(in.read, STDIN_FILENO) < 0 || ::dup2(out.write, STDOUT_FILENO) < 0 ||
        ::dup2(err.write, STDERR_FILENO) < 0)
      ::_exit(125);
    ::_exit(body());
  }
  return Collect(child, in, out, err, {});
}

}  // namespace qel::testing
