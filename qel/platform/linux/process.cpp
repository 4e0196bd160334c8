#include "qel/platform/process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>
#include <stdlib.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <string_view>

#include "qel/platform/linux/proc_file_internal.h"

// The library's own handle, which the C++ runtime's start files provide.
extern "C" void* __dso_handle;

namespace qel::Platform {

namespace {

// The kernel's view of the arguments: every argument followed by a NUL.
String ReadWholeFile(const char* path) {
  String content;
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    try {
      content.append(chunk, static_cast<std::size_t>(got));
    } catch (...) {
      ::close(descriptor);
      throw;
    }
  }
  ::close(descriptor);
  return content;
}

// The kernel's mark on the name of an executable file that no longer has
// that name: removed, or replaced (as an update replaces a program by
// putting a new file in its place).
constexpr std::string_view kDeletedMark = " (deleted)";

// True when `path` names the running executable's file itself, which is how
// a file really called "... (deleted)" tells itself from a marked name. The
// kernel gives the file's own name, never a symbolic link to it.
bool NamesTheExecutable(const char* path) noexcept {
  struct stat named {};
  struct stat running {};
  return ::lstat(path, &named) == 0 && ::stat("/proc/self/exe", &running) == 0 && named.st_dev == running.st_dev &&
         named.st_ino == running.st_ino;
}

}  // namespace

// The kernel keeps the argument vector only.
std::optional<WString> ReadProcessCommandLine() { return std::nullopt; }

Vector<String> ReadProcessArguments() {
  const String content = ReadWholeFile("/proc/self/cmdline");
  Vector<String> arguments;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    if (end == String::npos) end = content.size();
    arguments.emplace_back(content, start, end - start);
    start = end + 1;
  }
  return arguments;
}

std::filesystem::path ReadExecutablePath() {
  // readlink does not say how long the whole name is: a result that fills
  // the buffer may have been cut, so the buffer grows until one does not.
  String path(260, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      if (path.ends_with(kDeletedMark) && !NamesTheExecutable(path.c_str()))
        path.resize(path.size() - kDeletedMark.size());
      return std::filesystem::path(std::string_view(path));
    }
    path.resize(path.size() * 2);
  }
}

std::uint64_t CurrentProcessId() noexcept { return static_cast<std::uint64_t>(::getpid()); }

bool IsBeingTraced() noexcept {
  static constexpr std::array<std::string_view, 1> keys{"TracerPid"};
  std::array<std::uint64_t, 1> tracer{};
  Linux::ReadProcNumbers("/proc/self/status", keys, tracer);
  return tracer[0] != 0;
}

bool ProcessIsTerminating() noexcept { return false; }

bool ThreadEndWaitsForThisThread() noexcept { return false; }

namespace {

constexpr int kNoStatus = -1;  // exit statuses are 0 to 255
std::atomic<int> g_exitStatus{kNoStatus};

void CallHandler(void* handler) { reinterpret_cast<void (*)()>(handler)(); }

}  // namespace

void RunAtExitStart(void (*handler)()) noexcept {
  // Tied to the library's own __dso_handle, so that a dlclose runs it and
  // takes it off the list instead of leaving a handler that is gone.
  (void)__cxxabiv1::__cxa_atexit(&CallHandler, reinterpret_cast<void*>(handler), &__dso_handle);
}

void NoteExitStatus() noexcept {
  // Runs next, before the handlers registered earlier: the exit is under
  // way, and the library no longer unloads before its handler runs.
  (void)::on_exit([](int status, void*) { g_exitStatus.store(status & 0xff); }, nullptr);
}

std::optional<int> ExitStatus() noexcept {
  const int status = g_exitStatus.load();
  if (status == kNoStatus) return std::nullopt;
  return status;
}

}  // namespace qel::Platform
