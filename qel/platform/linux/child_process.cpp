// posix_spawn starts the program: glibc's reports a failed exec (a missing
// program, a folder, a file without the execute permission) as its own
// result, so a program that never ran is not mistaken for one that exited
// with 127. One ppoll loop then serves every descriptor at once: the pipes
// of the captured streams, the pipe of the input, a pidfd that becomes
// readable when the program exits, and an eventfd a stop request writes to.
// pidfd needs Linux 5.3.
#include "qel/platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>

extern char** environ;

namespace qel::Platform {

namespace {

using IO::EProgramEnd;
using IO::EProgramFailure;
using IO::EProgramInput;
using IO::EProgramOutput;
using IO::EProgramStream;

class Descriptor {
 public:
  Descriptor() noexcept = default;
  explicit Descriptor(int descriptor) noexcept : m_descriptor(descriptor) {}
  Descriptor(Descriptor&& other) noexcept : m_descriptor(std::exchange(other.m_descriptor, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      Close();
      m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
  }
  ~Descriptor() { Close(); }

  [[nodiscard]] int Get() const noexcept { return m_descriptor; }
  [[nodiscard]] bool IsOpen() const noexcept { return m_descriptor >= 0; }
  // Linux releases the descriptor even when close is interrupted: never retried.
  void Close() noexcept {
    if (m_descriptor >= 0) ::close(std::exchange(m_descriptor, -1));
  }

 private:
  int m_descriptor = -1;
};

// The read size of a pipe's default capacity. Reads go to one buffer that
// stays in memory, and the receiver copies from there: reading straight
// into the fresh pages of a growing capture would take their page faults
// while the kernel holds the pipe, and the program could not write
// meanwhile (64 MiB came at 37 % of the speed of a plain read loop).
constexpr std::size_t kReadSize = 64 * 1024;

// The failure of one step, with the system's errno.
struct StepFailure {
  EProgramFailure failure;
  int error;
};

// A new descriptor takes the lowest free number, which is 0, 1 or 2 when the
// caller closed one of its standard streams. The program's own standard
// streams are made by dup2 onto those numbers, one after the other, and
// would then overwrite a descriptor that a later dup2 still copies from:
// every descriptor the program's streams are copied from is kept above them.
std::optional<StepFailure> KeepAboveStandardStreams(Descriptor& descriptor) {
  if (descriptor.Get() > STDERR_FILENO) return std::nullopt;
  const int moved = ::fcntl(descriptor.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return StepFailure{EProgramFailure::Resources, errno};
  descriptor = Descriptor(moved);
  return std::nullopt;
}

std::optional<StepFailure> Open(const char* path, int flags, EProgramFailure failure, Descriptor& opened) {
  const int descriptor = ::open(path, flags | O_CLOEXEC);
  if (descriptor < 0) return StepFailure{failure, errno};
  opened = Descriptor(descriptor);
  return std::nullopt;
}

// Both ends are closed at exec in the caller's other children; the
// program's end becomes one of its standard streams through dup2, which
// clears that flag. The caller's end alone does not block.
struct Pipe {
  Descriptor read;
  Descriptor write;

  [[nodiscard]] std::optional<StepFailure> Make(bool callerReads) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return StepFailure{EProgramFailure::Resources, errno};
    read = Descriptor(ends[0]);
    write = Descriptor(ends[1]);
    Descriptor& callers = callerReads ? read : write;
    if (::fcntl(callers.Get(), F_SETFL, O_NONBLOCK) != 0) return StepFailure{EProgramFailure::Resources, errno};
    return KeepAboveStandardStreams(callerReads ? write : read);
  }
};

class SpawnActions {
 public:
  SpawnActions() noexcept {
    m_error = ::posix_spawn_file_actions_init(&m_actions);
    m_initialised = m_error == 0;
  }
  ~SpawnActions() {
    if (m_initialised) ::posix_spawn_file_actions_destroy(&m_actions);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;

  void ChangeDirectory(int folder) noexcept { Add(::posix_spawn_file_actions_addfchdir_np(&m_actions, folder)); }
  void Duplicate(int from, int to) noexcept { Add(::posix_spawn_file_actions_adddup2(&m_actions, from, to)); }
  void CloseFrom(int lowest) noexcept { Add(::posix_spawn_file_actions_addclosefrom_np(&m_actions, lowest)); }

  // The first error of the setup, or 0.
  [[nodiscard]] int Error() const noexcept { return m_error; }
  [[nodiscard]] const posix_spawn_file_actions_t* Get() const noexcept { return &m_actions; }

 private:
  void Add(int error) noexcept {
    if (m_error == 0) m_error = error;
  }

  posix_spawn_file_actions_t m_actions;
  int m_error = 0;
  bool m_initialised = false;
};

class SpawnAttributes {
 public:
  // The program starts with no signal blocked, whatever the calling
  // thread blocks, and with SIGPIPE's default action even where the caller
  // ignores it (a program writing to a closed pipe must end, not loop on
  // EPIPE). In a group of its own when it may have to be ended with its
  // children.
  explicit SpawnAttributes(bool ownGroup) noexcept {
    m_error = ::posix_spawnattr_init(&m_attributes);
    if (m_error != 0) return;
    m_initialised = true;
    sigset_t none;
    sigset_t pipe;
    ::sigemptyset(&none);
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;
    Add(::posix_spawnattr_setsigmask(&m_attributes, &none));
    Add(::posix_spawnattr_setsigdefault(&m_attributes, &pipe));
    Add(::posix_spawnattr_setpgroup(&m_attributes, 0));
    Add(::posix_spawnattr_setflags(&m_attributes, flags));
  }
  ~SpawnAttributes() {
    if (m_initialised) ::posix_spawnattr_destroy(&m_attributes);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  [[nodiscard]] int Error() const noexcept { return m_error; }
  [[nodiscard]] const posix_spawnattr_t* Get() const noexcept { return &m_attributes; }

 private:
  void Add(int error) noexcept {
    if (m_error == 0) m_error = error;
  }

  posix_spawnattr_t m_attributes;
  int m_error = 0;
  bool m_initialised = false;
};

// Writing into the input pipe of a program that has ended raises SIGPIPE,
// whose default action would end the caller. It is blocked on the calling
// thread while the run feeds the input; a SIGPIPE the run's own writes left
// pending is taken away before the thread's mask is restored (one that was
// pending before stays).
class ScopedPipeSignalBlock {
 public:
  ScopedPipeSignalBlock() noexcept {
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &m_previous);
    m_wasPending = IsPending();
  }
  ~ScopedPipeSignalBlock() {
    if (!m_wasPending && IsPending()) {
      sigset_t pipe;
      ::sigemptyset(&pipe);
      ::sigaddset(&pipe, SIGPIPE);
      const timespec now{};
      while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  ScopedPipeSignalBlock(const ScopedPipeSignalBlock&) = delete;
  ScopedPipeSignalBlock& operator=(const ScopedPipeSignalBlock&) = delete;

 private:
  static bool IsPending() noexcept {
    sigset_t pending;
    return ::sigpending(&pending) == 0 && ::sigismember(&pending, SIGPIPE) == 1;
  }

  sigset_t m_previous;
  bool m_wasPending = false;
};

// The started program until it has been waited for. Left early (a failure,
// an exception from the receiver), it ends the program, with its group
// when it has one, and waits for it, so that no process outlives the call
// unwatched.
class StartedChild {
 public:
  StartedChild(pid_t id, bool ownGroup) noexcept : m_id(id), m_ownGroup(ownGroup) {}
  ~StartedChild() {
    if (m_waiting) {
      End();
      (void)Wait();
    }
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  // The group's id is the program's, which cannot be taken by another
  // process before the program has been waited for.
  void End() const noexcept { ::kill(m_ownGroup ? -m_id : m_id, SIGKILL); }

  // Waits until the program ends; its status, or nothing with errno set.
  std::optional<int> Wait() noexcept {
    int status = 0;
    pid_t waited;
    while ((waited = ::waitpid(m_id, &status, 0)) < 0 && errno == EINTR) {
    }
    m_waiting = false;
    if (waited < 0) return std::nullopt;
    return status;
  }

 private:
  pid_t m_id;
  bool m_ownGroup;
  bool m_waiting = true;
};

void SetFailure(IO::ProgramExecResult& result, const StepFailure& step) {
  result.end = EProgramEnd::Failed;
  result.failure = step.failure;
  result.systemError = std::error_code(step.error, std::system_category());
}

// The descriptors and the state of one run after the start.
class Watch {
 public:
  Watch(const IO::ProgramExecOptions& options, ChildOutputReceiver& receiver)
      : m_options(options), m_receiver(receiver) {
    const bool captures = options.output == EProgramOutput::Capture ||
                          (!options.errorToOutput && options.error == EProgramOutput::Capture);
    if (captures) m_buffer.resize_and_overwrite(kReadSize, [](char*, std::size_t size) { return size; });
  }

  Pipe input;
  Pipe output;
  Pipe error;
  Descriptor exited;  // the pidfd
  Descriptor stopped;  // the eventfd a stop request writes to

  // Serves the descriptors until the program has exited and the captured
  // streams reached their end, or until the time limit or a stop. Returns
  // how the wait ended.
  enum class Outcome { Exited, TimedOut, Stopped, Failed };
  Outcome Serve(std::optional<std::chrono::steady_clock::time_point> deadline) {
    for (;;) {
      if (!exited.IsOpen() && !output.read.IsOpen() && !error.read.IsOpen()) return Outcome::Exited;
      pollfd ready[] = {
          {input.write.Get(), POLLOUT, 0},
          {output.read.Get(), POLLIN, 0},
          {error.read.Get(), POLLIN, 0},
          {exited.Get(), POLLIN, 0},
          {stopped.Get(), POLLIN, 0},
      };
      timespec wait{};
      if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return Outcome::TimedOut;
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        wait.tv_sec = static_cast<std::time_t>(nanoseconds / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
      }
      if (::ppoll(ready, std::size(ready), deadline ? &wait : nullptr, nullptr) < 0) {
        if (errno == EINTR) continue;
        m_failure = errno;
        return Outcome::Failed;
      }
      if (ready[4].revents != 0) return Outcome::Stopped;
      if (ready[1].revents != 0 && !Drain(output.read, EProgramStream::Output)) return Outcome::Failed;
      if (ready[2].revents != 0 && !Drain(error.read, EProgramStream::Error)) return Outcome::Failed;
      if (ready[0].revents != 0) Feed();
      if (ready[3].revents != 0) {
        // Nobody is left to read the rest of the input.
        exited.Close();
        input.write.Close();
      }
    }
  }

  // After the program was ended: what the pipes already hold, without
  // waiting for the end of streams that a process which left the group
  // may keep open.
  bool DrainWhatIsThere() {
    return Drain(output.read, EProgramStream::Output) && Drain(error.read, EProgramStream::Error);
  }

  [[nodiscard]] int Failure() const noexcept { return m_failure; }

 private:
  // Reads `stream` until it would block; closes it at its end. False on a
  // read error.
  bool Drain(Descriptor& pipe, EProgramStream stream) {
    while (pipe.IsOpen()) {
      const ssize_t count = ::read(pipe.Get(), m_buffer.data(), m_buffer.size());
      if (count > 0) {
        m_receiver.Received(stream, std::string_view(m_buffer.data(), static_cast<std::size_t>(count)));
        if (static_cast<std::size_t>(count) < m_buffer.size()) return true;
      } else if (count == 0) {
        pipe.Close();
      } else if (errno == EAGAIN) {
        return true;
      } else if (errno != EINTR) {
        m_failure = errno;
        return false;
      }
    }
    return true;
  }

  // Writes as much of the input as the pipe takes; closes it when all is
  // written or the program no longer reads it.
  void Feed() {
    const std::string_view bytes = m_options.inputBytes;
    while (input.write.IsOpen()) {
      if (m_written == bytes.size()) {
        input.write.Close();
        break;
      }
      const ssize_t count = ::write(input.write.Get(), bytes.data() + m_written, bytes.size() - m_written);
      if (count >= 0) {
        m_written += static_cast<std::size_t>(count);
      } else if (errno == EAGAIN) {
        break;
      } else if (errno != EINTR) {
        input.write.Close();  // EPIPE: the program closed its input
      }
    }
  }

  const IO::ProgramExecOptions& m_options;
  ChildOutputReceiver& m_receiver;
  String m_buffer;  // what one read of a captured stream takes in
  std::size_t m_written = 0;
  int m_failure = 0;
};

// Makes the descriptors the program's standard streams come from, and the
// actions that connect them, as `options` ask.
std::optional<StepFailure> Connect(const IO::ProgramExecOptions& options, Watch& watch, Descriptor& nothing,
                                   Descriptor& folder, SpawnActions& actions) {
  if (!options.workingDirectory.empty()) {
    if (auto failed = Open(options.workingDirectory.c_str(), O_PATH | O_DIRECTORY,
                           EProgramFailure::WorkingDirectory, folder))
      return failed;
    // Entering it needs the search permission, which opening by path does not check.
    if (::faccessat(folder.Get(), ".", X_OK, AT_EACCESS) != 0)
      return StepFailure{EProgramFailure::WorkingDirectory, errno};
    actions.ChangeDirectory(folder.Get());
  }

  const bool errorKept = !options.errorToOutput;
  if (options.input == EProgramInput::Nothing || options.output == EProgramOutput::Discard ||
      (errorKept && options.error == EProgramOutput::Discard)) {
    if (auto failed = Open("/dev/null", O_RDWR, EProgramFailure::Resources, nothing)) return failed;
    if (auto failed = KeepAboveStandardStreams(nothing)) return failed;
  }

  if (options.input == EProgramInput::Bytes) {
    if (auto failed = watch.input.Make(false)) return failed;
    actions.Duplicate(watch.input.read.Get(), STDIN_FILENO);
  } else if (options.input == EProgramInput::Nothing) {
    actions.Duplicate(nothing.Get(), STDIN_FILENO);
  }

  if (options.output == EProgramOutput::Capture) {
    if (auto failed = watch.output.Make(true)) return failed;
    actions.Duplicate(watch.output.write.Get(), STDOUT_FILENO);
  } else if (options.output == EProgramOutput::Discard) {
    actions.Duplicate(nothing.Get(), STDOUT_FILENO);
  }

  if (!errorKept) {
    actions.Duplicate(STDOUT_FILENO, STDERR_FILENO);
  } else if (options.error == EProgramOutput::Capture) {
    if (auto failed = watch.error.Make(true)) return failed;
    actions.Duplicate(watch.error.write.Get(), STDERR_FILENO);
  } else if (options.error == EProgramOutput::Discard) {
    actions.Duplicate(nothing.Get(), STDERR_FILENO);
  }

  // Whatever else is open in the caller, also without FD_CLOEXEC (made by
  // code that does not know about other threads' children), stays out.
  actions.CloseFrom(STDERR_FILENO + 1);
  if (actions.Error() != 0) return StepFailure{EProgramFailure::Resources, actions.Error()};
  return std::nullopt;
}

// Writes to the eventfd a run polls.
struct WakeOnStop {
  int eventDescriptor;
  void operator()() const noexcept {
    const std::uint64_t one = 1;
    while (::write(eventDescriptor, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
};

void SetEnd(IO::ProgramExecResult& result, int status, bool endedByUs, EProgramEnd ours) {
  if (WIFEXITED(status)) {
    result.end = EProgramEnd::Exited;
    result.exitCode = WEXITSTATUS(status);
  } else {
    result.signal = WTERMSIG(status);
    // Ended while our SIGKILL was on its way, it ended by itself.
    result.end = endedByUs && result.signal == SIGKILL ? ours : EProgramEnd::Signalled;
  }
}

}  // namespace

void RunChildProcess(const std::filesystem::path& program, std::span<const String> arguments,
                     const IO::ProgramExecOptions& options, ChildOutputReceiver& receiver,
                     IO::ProgramExecResult& result) {
  Watch watch(options, receiver);
  Descriptor nothing;
  Descriptor folder;
  SpawnActions actions;
  if (actions.Error() != 0) return SetFailure(result, {EProgramFailure::Resources, actions.Error()});
  if (auto failed = Connect(options, watch, nothing, folder, actions)) return SetFailure(result, *failed);

  const bool ownGroup = options.timeLimit.has_value() || options.stop.stop_possible();
  if (ownGroup) {
    const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made < 0) return SetFailure(result, {EProgramFailure::Resources, errno});
    watch.stopped = Descriptor(made);
  }
  const SpawnAttributes attributes(ownGroup);
  if (attributes.Error() != 0) return SetFailure(result, {EProgramFailure::Resources, attributes.Error()});

  Vector<const char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(program.c_str());
  for (const String& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  Vector<const char*> environment;
  if (options.environment) {
    environment.reserve(options.environment->size() + 1);
    for (const String& entry : *options.environment) environment.push_back(entry.c_str());
    environment.push_back(nullptr);
  }

  // The argument vectors of posix_spawn are not const for historical reasons; it does not write to them.
  auto* const argumentVector = const_cast<char* const*>(argv.data());
  auto* const environmentVector = options.environment ? const_cast<char* const*>(environment.data()) : environ;
  const bool searchPath = program.native().find('/') == std::string::npos;
  pid_t id = 0;
  const int spawned =
      searchPath ? ::posix_spawnp(&id, program.c_str(), actions.Get(), attributes.Get(), argumentVector,
                                  environmentVector)
                 : ::posix_spawn(&id, program.c_str(), actions.Get(), attributes.Get(), argumentVector,
                                 environmentVector);
  if (spawned != 0) return SetFailure(result, {EProgramFailure::Start, spawned});
  const auto started = std::chrono::steady_clock::now();
  StartedChild child(id, ownGroup);

  // The program's ends are its own now.
  watch.input.read.Close();
  watch.output.write.Close();
  watch.error.write.Close();
  nothing.Close();
  folder.Close();

  // Through syscall: glibc 2.36 declares pidfd_open without C linkage.
  // A program that is already gone (the system reaps children itself when
  // the caller ignores SIGCHLD) has no pidfd; its output is still in the
  // pipes, so the streams are served to their end all the same.
  const int exitWatch = static_cast<int>(::syscall(SYS_pidfd_open, id, 0));
  if (exitWatch < 0 && errno != ESRCH) return SetFailure(result, {EProgramFailure::Watching, errno});
  if (exitWatch >= 0) watch.exited = Descriptor(exitWatch);

  std::optional<ScopedPipeSignalBlock> pipeSignalBlock;
  if (watch.input.write.IsOpen()) {
    if (options.inputBytes.empty()) {
      watch.input.write.Close();
    } else {
      pipeSignalBlock.emplace();
    }
  }

  // Destroyed before the eventfd is closed: its destructor waits for a
  // stop request that runs on another thread at that moment.
  std::optional<std::stop_callback<WakeOnStop>> onStop;
  if (watch.stopped.IsOpen()) onStop.emplace(options.stop, WakeOnStop{watch.stopped.Get()});

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeLimit) deadline = ChildDeadline(started, *options.timeLimit);

  const Watch::Outcome outcome = watch.Serve(deadline);
  const bool endedByUs = outcome != Watch::Outcome::Exited;
  if (endedByUs) child.End();
  if (outcome == Watch::Outcome::Failed) return SetFailure(result, {EProgramFailure::Watching, watch.Failure()});

  const std::optional<int> status = child.Wait();
  if (!status) return SetFailure(result, {EProgramFailure::Watching, errno});
  if (endedByUs && !watch.DrainWhatIsThere())
    return SetFailure(result, {EProgramFailure::Watching, watch.Failure()});
  SetEnd(result, *status, endedByUs,
         outcome == Watch::Outcome::TimedOut ? EProgramEnd::TimedOut : EProgramEnd::Stopped);
}

}  // namespace qel::Platform
