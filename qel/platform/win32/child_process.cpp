// CreateProcessW starts the program with the standard handles a run asks
// for, and with those handles alone inherited (an explicit handle list, so
// that handles other threads make inheritable meanwhile stay out). The
// caller's ends of the captured streams and of the input are overlapped
// named pipes, so one WaitForMultipleObjects loop serves them all at once,
// with the process handle, which is signalled when the program exits, and
// an event a stop request sets. A run that may have to end the program
// puts it in a job object of its own, so that ending it ends the processes
// it started too.
#include "qel/platform/child_process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "qel/base/utf_transcoder_internal.h"
#include "qel/platform/win32/handle_inheritance_internal.h"

namespace qel::Platform {

namespace {


class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(HANDLE handle) noexcept : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Close();
      m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
  }
  ~Handle() { Close(); }

  [[nodiscard]] HANDLE Get() const noexcept { return m_handle; }
  [[nodiscard]] bool IsOpen() const noexcept { return m_handle != nullptr; }
  void Close() noexcept {
    if (m_handle != nullptr) CloseHandle(std::exchange(m_handle, nullptr));
  }

 private:
  HANDLE m_handle = nullptr;
};

// The read and write size of one pipe operation.
constexpr DWORD kChunkSize = 64 * 1024;

// The exit code the library ends a program with; a program that exits with
// it by itself while being ended counts as ended.
constexpr UINT kEndedExitCode = 0xC000013Au;  // STATUS_CONTROL_C_EXIT, as for an interrupted console program

// The failure of one step, with the system's error code.
struct StepFailure {
  ChildFailure failure;
  DWORD error;
};

StepFailure LastError(ChildFailure failure) { return {failure, GetLastError()}; }

bool ToWide(std::string_view utf8, std::wstring& wide) {
  WString units;
  if (!detail::DecodeUtf8(utf8, detail::SurrogateForms::Lone, units)) return false;
  wide.assign(units.begin(), units.end());
  return true;
}

// One argument as the runtime library's command-line parser reads it back:
// quoted when it is empty or holds a blank or a quote; backslashes doubled
// before a quote, a quote escaped by one.
void AppendArgument(std::wstring_view argument, std::wstring& line) {
  line.push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line.append(argument);
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t unit : argument) {
    if (unit == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(unit == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(unit);
  }
  line.append(2 * backslashes, L'\\');
  line.push_back(L'"');
}

// A path holds no quote on Windows: the program name, the first token, is
// quoted whole and needs no escapes (its parser takes none there). Verbatim
// arguments follow it as they are.
std::optional<std::wstring> CommandLine(const std::filesystem::path& program, std::span<const String> arguments,
                                        bool verbatim) {
  std::wstring line = L"\"" + program.native() + L"\"";
  for (const String& argument : arguments) {
    std::wstring wide;
    if (!ToWide(argument, wide)) return std::nullopt;
    if (verbatim)
      line.append(L" ").append(wide);
    else
      AppendArgument(wide, line);
  }
  return line;
}

// Whether CreateProcessW would run `file` through cmd.exe: a name ending in
// .bat or .cmd in any case, the dots and blanks that the system drops from
// the end of a name aside.
bool IsBatchFile(const std::filesystem::path& file) {
  std::wstring name = file.filename().native();
  while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos) return false;
  std::wstring extension = name.substr(dot);
  for (wchar_t& unit : extension)
    if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
  return extension == L".bat" || extension == L".cmd";
}

// "NAME=VALUE\0" for each entry, and one more NUL.
std::optional<std::wstring> EnvironmentBlock(const Vector<String>& entries) {
  std::wstring block;
  for (const String& entry : entries) {
    std::wstring wide;
    if (!ToWide(entry, wide)) return std::nullopt;
    block.append(wide);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  if (entries.empty()) block.push_back(L'\0');
  return block;
}

// The program file itself: a name without a folder is looked up in the
// folders of PATH (with ".exe" added when it has no extension), a relative
// path in the working folder of the run. A path with a drive or a root of
// its own ("C:program", "\\tools\\program") is the caller's, as the system
// reads it.
std::optional<StepFailure> ResolveProgram(const std::filesystem::path& program, const std::filesystem::path& folder,
                                          std::filesystem::path& resolved) {
  if (program.has_root_path() || (program.has_parent_path() && folder.empty())) {
    std::error_code error;
    resolved = std::filesystem::absolute(program, error);
    if (error) return StepFailure{ChildFailure::Start, static_cast<DWORD>(error.value())};
    return std::nullopt;
  }
  if (program.has_parent_path()) {
    resolved = folder / program;
    return std::nullopt;
  }
  const DWORD pathLength = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(pathLength, L'\0');
  if (pathLength == 0 || GetEnvironmentVariableW(L"PATH", path.data(), pathLength) == 0)
    return StepFailure{ChildFailure::Start, ERROR_FILE_NOT_FOUND};
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        SearchPathW(path.c_str(), program.c_str(), L".exe", static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0) return LastError(ChildFailure::Start);
    if (length < found.size()) {
      found.resize(length);
      resolved = found;
      return std::nullopt;
    }
    found.assign(length, L'\0');
  }
}

SECURITY_ATTRIBUTES Inheritable() { return {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

// One direction of a pipe: the caller's end, overlapped, and the program's
// end, inheritable.
struct Pipe {
  Handle callers;
  Handle programs;

  [[nodiscard]] std::optional<StepFailure> Make(bool callerReads) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\QelBase-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1));
    const DWORD direction = callerReads ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND;
    callers = Handle(CreateNamedPipeW(name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kChunkSize,
                                      kChunkSize, 0, nullptr));
    if (!callers.IsOpen()) return LastError(ChildFailure::Resources);
    SECURITY_ATTRIBUTES inheritable = Inheritable();
    programs = Handle(CreateFileW(name.c_str(), callerReads ? GENERIC_WRITE : GENERIC_READ, 0, &inheritable,
                                  OPEN_EXISTING, 0, nullptr));
    if (!programs.IsOpen()) return LastError(ChildFailure::Resources);
    return std::nullopt;
  }
};

// An overlapped read or write on the caller's end of a pipe. A pending
// operation is cancelled and finished before its buffer and its event go.
class PipeOperation {
 public:
  PipeOperation() = default;
  PipeOperation(const PipeOperation&) = delete;
  PipeOperation& operator=(const PipeOperation&) = delete;
  ~PipeOperation() { Abandon(); }

  [[nodiscard]] std::optional<StepFailure> Prepare() {
    m_event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_event.IsOpen()) return LastError(ChildFailure::Resources);
    return std::nullopt;
  }

  [[nodiscard]] bool IsPending() const noexcept { return m_pending; }
  [[nodiscard]] HANDLE Event() const noexcept { return m_event.Get(); }

  // Starts a read or a write of `size` bytes at `buffer`; false with the
  // error in `error` when it could not start (ERROR_BROKEN_PIPE at the end).
  bool Start(HANDLE pipe, bool read, void* buffer, DWORD size, DWORD& error) {
    m_pipe = pipe;
    m_overlapped = {};
    m_overlapped.hEvent = m_event.Get();
    ResetEvent(m_event.Get());
    const BOOL done = read ? ReadFile(pipe, buffer, size, nullptr, &m_overlapped)
                           : WriteFile(pipe, buffer, size, nullptr, &m_overlapped);
    if (done == FALSE && GetLastError() != ERROR_IO_PENDING) {
      error = GetLastError();
      return false;
    }
    m_pending = true;
    return true;
  }

  // The bytes of the operation that completed; false with the error.
  bool Finish(DWORD& bytes, DWORD& error) {
    m_pending = false;
    if (GetOverlappedResult(m_pipe, &m_overlapped, &bytes, FALSE) == FALSE) {
      error = GetLastError();
      return false;
    }
    return true;
  }

  void Abandon() noexcept {
    if (!m_pending) return;
    CancelIoEx(m_pipe, &m_overlapped);
    DWORD bytes = 0;
    (void)GetOverlappedResult(m_pipe, &m_overlapped, &bytes, TRUE);
    m_pending = false;
  }

 private:
  Handle m_event;
  HANDLE m_pipe = nullptr;
  OVERLAPPED m_overlapped{};
  bool m_pending = false;
};

// The started program until it has been waited for. Left early (a failure,
// an exception from the receiver), it ends the program, with its job when
// it has one, and waits for it, so that no process outlives the call
// unwatched.
class StartedChild {
 public:
  StartedChild(Handle process, Handle job) noexcept : m_process(std::move(process)), m_job(std::move(job)) {}
  ~StartedChild() {
    if (m_waiting) {
      End();
      WaitForSingleObject(m_process.Get(), INFINITE);
    }
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  [[nodiscard]] HANDLE Process() const noexcept { return m_process.Get(); }

  void End() const noexcept {
    if (m_job.IsOpen())
      TerminateJobObject(m_job.Get(), kEndedExitCode);
    else
      TerminateProcess(m_process.Get(), kEndedExitCode);
  }

  // Waits until the program ends; its exit code, or nothing with the error
  // left for GetLastError.
  std::optional<DWORD> Wait() noexcept {
    m_waiting = false;
    DWORD code = 0;
    if (WaitForSingleObject(m_process.Get(), INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    if (GetExitCodeProcess(m_process.Get(), &code) == FALSE) return std::nullopt;
    return code;
  }

 private:
  Handle m_process;
  Handle m_job;
  bool m_waiting = true;
};

void SetFailure(ChildOutcome& result, const StepFailure& step) {
  result.end = ChildEnd::Failed;
  result.failure = step.failure;
  result.systemError = std::error_code(static_cast<int>(step.error), std::system_category());
}

// The pipes and the state of one run after the start.
class Watch {
 public:
  Watch(const ChildRequest& options, ChildOutputReceiver& receiver)
      : m_options(options), m_receiver(receiver) {}
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  Pipe input;
  Pipe output;
  Pipe error;
  Handle stopped;  // the event a stop request sets

  [[nodiscard]] std::optional<StepFailure> Prepare() {
    for (Stream* stream : {&m_output, &m_error, &m_input})
      if (auto failed = stream->operation.Prepare()) return failed;
    m_output.buffer.resize(kChunkSize);
    m_error.buffer.resize(kChunkSize);
    return std::nullopt;
  }

  // Serves the pipes until the program has exited and the captured streams
  // reached their end, or until the time limit or a stop.
  enum class Outcome { Exited, TimedOut, Stopped, Failed };
  Outcome Serve(HANDLE process, std::optional<std::chrono::steady_clock::time_point> deadline) {
    m_output.pipe = output.callers.Get();
    m_error.pipe = error.callers.Get();
    m_input.pipe = input.callers.Get();
    if (!StartRead(m_output) || !StartRead(m_error)) return Outcome::Failed;
    StartWrite();
    bool exited = false;
    for (;;) {
      if (exited && m_output.pipe == nullptr && m_error.pipe == nullptr) return Outcome::Exited;
      HANDLE waited[5];
      Stream* streams[5] = {};
      DWORD count = 0;
      if (stopped.IsOpen()) waited[count++] = stopped.Get();
      if (!exited) waited[count++] = process;
      for (Stream* stream : {&m_output, &m_error, &m_input}) {
        if (!stream->operation.IsPending()) continue;
        streams[count] = stream;
        waited[count++] = stream->operation.Event();
      }
      DWORD wait = INFINITE;
      if (deadline) {
        const auto left = *deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return Outcome::TimedOut;
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        wait = milliseconds >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(milliseconds);
      }
      const DWORD which = WaitForMultipleObjects(count, waited, FALSE, wait);
      if (which == WAIT_TIMEOUT) continue;
      if (which >= WAIT_OBJECT_0 + count) {
        m_failure = GetLastError();
        return Outcome::Failed;
      }
      const HANDLE signalled = waited[which - WAIT_OBJECT_0];
      if (signalled == stopped.Get()) return Outcome::Stopped;
      if (signalled == process) {
        // Nobody is left to read the rest of the input.
        exited = true;
        m_input.operation.Abandon();
        CloseInput();
        continue;
      }
      Stream& stream = *streams[which - WAIT_OBJECT_0];
      if (&stream == &m_input) {
        Written();
      } else if (!Received(stream, &stream == &m_output ? ChildStream::Output : ChildStream::Error)) {
        return Outcome::Failed;
      }
    }
  }

  // After the program was ended: what the pipes already hold, without
  // waiting for the end of streams that a process which left the job may
  // keep open.
  bool DrainWhatIsThere() {
    for (auto [stream, which] : {std::pair{&m_output, ChildStream::Output}, {&m_error, ChildStream::Error}}) {
      while (stream->pipe != nullptr && stream->operation.IsPending() &&
             WaitForSingleObject(stream->operation.Event(), 0) == WAIT_OBJECT_0) {
        if (!Received(*stream, which)) return false;
      }
      stream->operation.Abandon();
    }
    return true;
  }

  [[nodiscard]] DWORD Failure() const noexcept { return m_failure; }

 private:
  struct Stream {
    HANDLE pipe = nullptr;  // null once at its end
    PipeOperation operation;
    std::string buffer;
  };

  // Starts the next read of a captured stream, handing on at once what is
  // there already. False on a read error.
  bool StartRead(Stream& stream) {
    if (stream.pipe == nullptr) return true;
    DWORD failure = 0;
    if (stream.operation.Start(stream.pipe, true, stream.buffer.data(), kChunkSize, failure)) return true;
    if (failure == ERROR_BROKEN_PIPE) {
      stream.pipe = nullptr;
      return true;
    }
    m_failure = failure;
    return false;
  }

  // A read completed: its bytes go to the receiver, and the next one starts.
  bool Received(Stream& stream, ChildStream which) {
    DWORD bytes = 0;
    DWORD failure = 0;
    if (!stream.operation.Finish(bytes, failure)) {
      if (failure == ERROR_BROKEN_PIPE) {
        stream.pipe = nullptr;
        return true;
      }
      m_failure = failure;
      return false;
    }
    if (bytes > 0) m_receiver.Received(which, std::string_view(stream.buffer.data(), bytes));
    return StartRead(stream);
  }

  void StartWrite() {
    const std::string_view bytes = m_options.inputBytes;
    if (m_input.pipe == nullptr) return;
    if (m_written == bytes.size()) return CloseInput();
    const std::size_t left = bytes.size() - m_written;
    const DWORD chunk = left > kChunkSize ? kChunkSize : static_cast<DWORD>(left);
    DWORD failure = 0;
    // WriteFile does not write to its buffer.
    if (!m_input.operation.Start(m_input.pipe, false, const_cast<char*>(bytes.data() + m_written), chunk, failure))
      CloseInput();  // ERROR_NO_DATA: the program closed its input
  }

  void Written() {
    DWORD bytes = 0;
    DWORD failure = 0;
    if (!m_input.operation.Finish(bytes, failure)) return CloseInput();
    m_written += bytes;
    StartWrite();
  }

  void CloseInput() {
    m_input.pipe = nullptr;
    input.callers.Close();
  }

  const ChildRequest& m_options;
  ChildOutputReceiver& m_receiver;
  Stream m_output;
  Stream m_error;
  Stream m_input;
  std::size_t m_written = 0;
  DWORD m_failure = 0;
};

// An inheritable copy of one of the caller's standard handles; none when
// the caller has none.
std::optional<StepFailure> InheritableStandardHandle(DWORD which, Handle& copy) {
  const HANDLE own = GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return std::nullopt;
  HANDLE duplicate = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &duplicate, 0, TRUE, DUPLICATE_SAME_ACCESS) ==
      FALSE)
    return LastError(ChildFailure::Resources);
  copy = Handle(duplicate);
  return std::nullopt;
}

// The handles the program's standard streams come from, as `options` ask.
struct StandardHandles {
  Handle nothing;  // the NUL device
  Handle inheritedInput;
  Handle inheritedOutput;
  Handle inheritedError;
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

std::optional<StepFailure> Connect(const ChildRequest& options, Watch& watch, StandardHandles& handles) {
  const bool errorKept = !options.errorToOutput;
  if (options.input == ChildInput::Nothing || options.output == ChildOutput::Discard ||
      (errorKept && options.error == ChildOutput::Discard)) {
    SECURITY_ATTRIBUTES inheritable = Inheritable();
    handles.nothing = Handle(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!handles.nothing.IsOpen()) return LastError(ChildFailure::Resources);
  }

  switch (options.input) {
    case ChildInput::Bytes:
      if (auto failed = watch.input.Make(false)) return failed;
      handles.input = watch.input.programs.Get();
      break;
    case ChildInput::Nothing:
      handles.input = handles.nothing.Get();
      break;
    case ChildInput::Inherit:
      if (auto failed = InheritableStandardHandle(STD_INPUT_HANDLE, handles.inheritedInput)) return failed;
      handles.input = handles.inheritedInput.Get();
      break;
  }

  switch (options.output) {
    case ChildOutput::Capture:
      if (auto failed = watch.output.Make(true)) return failed;
      handles.output = watch.output.programs.Get();
      break;
    case ChildOutput::Discard:
      handles.output = handles.nothing.Get();
      break;
    case ChildOutput::Inherit:
      if (auto failed = InheritableStandardHandle(STD_OUTPUT_HANDLE, handles.inheritedOutput)) return failed;
      handles.output = handles.inheritedOutput.Get();
      break;
  }

  if (!errorKept) {
    handles.error = handles.output;
    return std::nullopt;
  }
  switch (options.error) {
    case ChildOutput::Capture:
      if (auto failed = watch.error.Make(true)) return failed;
      handles.error = watch.error.programs.Get();
      break;
    case ChildOutput::Discard:
      handles.error = handles.nothing.Get();
      break;
    case ChildOutput::Inherit:
      if (auto failed = InheritableStandardHandle(STD_ERROR_HANDLE, handles.inheritedError)) return failed;
      handles.error = handles.inheritedError.Get();
      break;
  }
  return std::nullopt;
}

// The attribute list that limits inheritance to the standard handles.
class InheritedHandles {
 public:
  explicit InheritedHandles(const StandardHandles& handles) {
    for (HANDLE handle : {handles.input, handles.output, handles.error})
      if (handle != nullptr && std::find(m_handles.begin(), m_handles.end(), handle) == m_handles.end())
        m_handles.push_back(handle);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (m_list != nullptr) DeleteProcThreadAttributeList(m_list);
  }

  [[nodiscard]] std::optional<StepFailure> Make() {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
    if (InitializeProcThreadAttributeList(list, 1, 0, &size) == FALSE) return LastError(ChildFailure::Resources);
    m_list = list;
    if (!m_handles.empty() &&
        UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                  m_handles.size() * sizeof(HANDLE), nullptr, nullptr) == FALSE)
      return LastError(ChildFailure::Resources);
    return std::nullopt;
  }

  [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST Get() const noexcept { return m_list; }
  [[nodiscard]] bool Empty() const noexcept { return m_handles.empty(); }

 private:
  std::vector<HANDLE> m_handles;
  std::vector<unsigned char> m_storage;
  LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

// Sets the stop event.
struct WakeOnStop {
  HANDLE event;
  void operator()() const noexcept { SetEvent(event); }
};

}  // namespace

void RunChildProcess(const std::filesystem::path& program, std::span<const String> arguments,
                     const ChildRequest& options, ChildOutputReceiver& receiver,
                     ChildOutcome& result) {
  const std::filesystem::path& folder = options.workingDirectory;
  if (!folder.empty()) {
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SetFailure(result, LastError(ChildFailure::WorkingDirectory));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      return SetFailure(result, {ChildFailure::WorkingDirectory, ERROR_DIRECTORY});
  }
  std::filesystem::path file;
  if (auto failed = ResolveProgram(program, folder, file)) return SetFailure(result, *failed);
  // cmd.exe would take an argument's quotes, &, | and % as its own syntax:
  // no quoting passes a text through it unchanged.
  if (!options.verbatimArguments && IsBatchFile(file))
    return SetFailure(result, {ChildFailure::InvalidRequest, ERROR_BAD_EXE_FORMAT});
  std::optional<std::wstring> line = CommandLine(program, arguments, options.verbatimArguments);
  std::optional<std::wstring> environment;
  if (options.environment) environment = EnvironmentBlock(*options.environment);
  if (!line || (options.environment && !environment))
    return SetFailure(result, {ChildFailure::InvalidRequest, ERROR_NO_UNICODE_TRANSLATION});

  // From here until the program's ends are closed, inheritable handles of
  // this run exist: no start that passes on every such handle may run.
  Win32::InheritanceSection inheritable(Win32::InheritanceSection::Mode::NamedHandles);
  Watch watch(options, receiver);
  if (auto failed = watch.Prepare()) return SetFailure(result, *failed);
  StandardHandles handles;
  if (auto failed = Connect(options, watch, handles)) return SetFailure(result, *failed);
  InheritedHandles inherited(handles);
  if (auto failed = inherited.Make()) return SetFailure(result, *failed);

  const bool ownJob = options.timeLimit.has_value() || options.stop.stop_possible();
  Handle job;
  if (ownJob) {
    job = Handle(CreateJobObjectW(nullptr, nullptr));
    if (!job.IsOpen()) return SetFailure(result, LastError(ChildFailure::Resources));
    watch.stopped = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!watch.stopped.IsOpen()) return SetFailure(result, LastError(ChildFailure::Resources));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = inherited.Get();
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (ownJob) flags |= CREATE_SUSPENDED;  // in its job before it can start another process
  PROCESS_INFORMATION started{};
  if (CreateProcessW(file.c_str(), line->data(), nullptr, nullptr, inherited.Empty() ? FALSE : TRUE, flags,
                     environment ? environment->data() : nullptr, folder.empty() ? nullptr : folder.c_str(),
                     &startup.StartupInfo, &started) == FALSE)
    return SetFailure(result, LastError(ChildFailure::Start));
  const auto start = std::chrono::steady_clock::now();
  const Handle thread(started.hThread);
  const bool inJob = ownJob && AssignProcessToJobObject(job.Get(), started.hProcess) != FALSE;
  StartedChild child(Handle(started.hProcess), inJob ? std::move(job) : Handle());
  if (ownJob) ResumeThread(thread.Get());

  // The program's ends are its own now.
  watch.input.programs.Close();
  watch.output.programs.Close();
  watch.error.programs.Close();
  handles = StandardHandles();
  inheritable.Leave();
  if (watch.input.callers.IsOpen() && options.inputBytes.empty()) watch.input.callers.Close();

  // Destroyed before the event is closed: its destructor waits for a stop
  // request that runs on another thread at that moment.
  std::optional<std::stop_callback<WakeOnStop>> onStop;
  if (watch.stopped.IsOpen()) onStop.emplace(options.stop, WakeOnStop{watch.stopped.Get()});

  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (options.timeLimit) deadline = ChildDeadline(start, *options.timeLimit);

  const Watch::Outcome outcome = watch.Serve(child.Process(), deadline);
  const bool endedByUs = outcome != Watch::Outcome::Exited;
  if (endedByUs) child.End();
  if (outcome == Watch::Outcome::Failed) return SetFailure(result, {ChildFailure::Watching, watch.Failure()});

  const std::optional<DWORD> code = child.Wait();
  if (!code) return SetFailure(result, LastError(ChildFailure::Watching));
  if (endedByUs && !watch.DrainWhatIsThere()) return SetFailure(result, {ChildFailure::Watching, watch.Failure()});
  // Ended while the library was ending it, it ended by itself.
  if (endedByUs && *code == kEndedExitCode) {
    result.end = outcome == Watch::Outcome::TimedOut ? ChildEnd::TimedOut : ChildEnd::Stopped;
    return;
  }
  result.end = ChildEnd::Exited;
  result.exitCode = static_cast<int>(*code);
}

}  // namespace qel::Platform
