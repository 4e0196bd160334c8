// RunChild on Windows: CreateProcessW with anonymous pipes for the three
// standard streams, served by a thread each so that a child that fills one
// pipe while the test waits on another never stalls.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <cwctype>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace qel::testing {

namespace {

[[noreturn]] void ThrowLastError(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
  return wide;
}

// Quoted as the runtime library's parser reads arguments back, so that the
// program sees each argument exactly.
void AppendQuoted(std::wstring_view argument, std::wstring& line) {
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

// The name of the entry "NAME=VALUE", as Windows compares names: in any case.
std::wstring NameOf(std::wstring_view entry) {
  std::wstring name(entry.substr(0, entry.find(L'=', 1)));
  for (wchar_t& unit : name) unit = static_cast<wchar_t>(towupper(unit));
  return name;
}

// The `added` entries, then those of the test's own environment whose names
// they do not set again.
std::wstring EnvironmentBlock(const std::vector<std::string>& added) {
  std::wstring block;
  std::vector<std::wstring> names;
  for (const std::string& entry : added) {
    const std::wstring wide = Wide(entry);
    names.push_back(NameOf(wide));
    block.append(wide).push_back(L'\0');
  }
  if (wchar_t* own = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = own; *entry != L'\0'; entry += std::wstring_view(entry).size() + 1)
      if (std::ranges::find(names, NameOf(entry)) == names.end()) block.append(entry).push_back(L'\0');
    FreeEnvironmentStringsW(own);
  }
  block.push_back(L'\0');
  return block;
}

class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE* Out() { return &m_handle; }
  [[nodiscard]] HANDLE Get() const { return m_handle; }
  void Close() {
    if (m_handle != nullptr) CloseHandle(m_handle);
    m_handle = nullptr;
  }

 private:
  HANDLE m_handle = nullptr;
};

// A pipe whose end `childEnd` (0: read, 1: write) the child inherits.
struct Pipe {
  Handle read;
  Handle write;
  explicit Pipe(int childEnd) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (CreatePipe(read.Out(), write.Out(), &inheritable, 0) == FALSE) ThrowLastError("CreatePipe");
    SetHandleInformation((childEnd == 0 ? write : read).Get(), HANDLE_FLAG_INHERIT, 0);
  }
};

// Wine says so through an export of its own ntdll.
bool UnderWine() {
  static const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return underWine;
}

// Under Wine, a thread that the end of the process cuts off in a request to
// Wine's server (a oneTBB worker, say) can make Wine itself print
// "wine client error:ID: sendmsg: ..." on the process's standard error; no
// Windows prints it. Those lines are dropped, so that the tests see what
// the program wrote.
void DropWinesOwnLines(std::string& error) {
  if (!UnderWine()) return;
  for (std::size_t at = error.find("wine client error:"); at != std::string::npos;
       at = error.find("wine client error:", at)) {
    if (at != 0 && error[at - 1] != '\n') {
      ++at;
      continue;
    }
    const std::size_t end = error.find('\n', at);
    error.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
}

void ReadAll(HANDLE from, std::string& into) {
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(from, chunk, sizeof chunk, &got, nullptr) != FALSE && got > 0) into.append(chunk, got);
}

// Starts the child with its standard streams on pipes, feeds its input and
// collects its output and error until it closes them, then its status.
ChildRun Start(const wchar_t* application, std::wstring commandLine, const ChildOptions& options) {
  std::wstring environment = EnvironmentBlock(options.environment);

  Pipe in(0), out(1), err(1);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in.read.Get();
  startup.hStdOutput = out.write.Get();
  startup.hStdError = err.write.Get();
  PROCESS_INFORMATION started{};
  const std::wstring folder = options.workingDirectory.wstring();
  if (CreateProcessW(application, commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &started) == FALSE)
    ThrowLastError("CreateProcessW");
  CloseHandle(started.hThread);
  in.read.Close();
  out.write.Close();
  err.write.Close();

  ChildRun run;
  run.processId = static_cast<int>(started.dwProcessId);
  {
    std::jthread error([&] { ReadAll(err.read.Get(), run.err); });
    std::jthread input([&] {
      DWORD written = 0;
      for (std::size_t done = 0; done < options.input.size(); done += written) {
        const auto size = static_cast<DWORD>(options.input.size() - done);
        if (WriteFile(in.write.Get(), options.input.data() + done, size, &written, nullptr) == FALSE) break;
      }
      in.write.Close();
    });
    ReadAll(out.read.Get(), run.out);
  }
  // Wine cannot wait for a host program (RunThroughWineLoader's shell).
  DWORD code = 0;
  if (WaitForSingleObject(started.hProcess, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(started.hProcess, &code))
    run.status = static_cast<int>(code);
  CloseHandle(started.hProcess);
  DropWinesOwnLines(run.err);
  return run;
}

}  // namespace

ChildRun RunChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const ChildOptions& options) {
  std::wstring line;
  AppendQuoted(program.wstring(), line);
  for (const std::string& argument : arguments) {
    line.push_back(L' ');
    AppendQuoted(Wide(argument), line);
  }
  // No application name: the system looks the program up as a command
  // line names it.
  return Start(nullptr, std::move(line), options);
}

ChildRun RunChildWithCommandLine(const std::filesystem::path& program, std::wstring commandLine,
                                 const ChildOptions& options) {
  return Start(program.c_str(), std::move(commandLine), options);
}

std::optional<ChildRun> RunThroughWineLoader(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments, const ChildOptions& options) {
  // Wine's own exports in kernel32: the Windows name of a host path, and
  // the host name of a Windows path.
  using DosFileName = WCHAR*(WINAPI*)(const char* hostName);
  using HostFileName = char*(WINAPI*)(const WCHAR* dosName);
  if (!UnderWine()) return std::nullopt;
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto dosFileName =
      reinterpret_cast<DosFileName>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_dos_file_name")));
  const auto hostFileName =
      reinterpret_cast<HostFileName>(reinterpret_cast<void*>(GetProcAddress(kernel32, "wine_get_unix_file_name")));
  char loader[4096];
  const DWORD length = GetEnvironmentVariableA("WINELOADER", loader, sizeof loader);
  if (dosFileName == nullptr || hostFileName == nullptr || length == 0 || length >= sizeof loader)
    return std::nullopt;
  const auto hostName = [&](const std::filesystem::path& path) {
    char* name = hostFileName(path.c_str());
    if (name == nullptr) ThrowLastError("wine_get_unix_file_name");
    std::string text(name);
    HeapFree(GetProcessHeap(), 0, name);
    return text;
  };
  WCHAR* shellName = dosFileName("/bin/sh");
  if (shellName == nullptr) return std::nullopt;
  const std::filesystem::path shell(shellName);
  HeapFree(GetProcessHeap(), 0, shellName);

  // Wine hands a host program no pipe of its own (they have no host
  // descriptor) and cannot wait for it: a host shell starts the loader
  // with files for the standard streams, and writes the exit status last.
  const TemporaryDirectory files;
  const std::filesystem::path status = files.Path() / "status";
  std::ofstream(files.Path() / "in", std::ios::binary) << options.input;
  ChildOptions shellOptions{.environment = options.environment, .workingDirectory = options.workingDirectory};
  for (const char* stream : {"in", "out", "err", "status"})
    shellOptions.environment.push_back(std::string("QEL_LOADER_") + stream + "=" + hostName(files.Path() / stream));
  std::wstring line = L"sh -c ";
  AppendQuoted(
      L"\"$0\" \"$@\" <\"$QEL_LOADER_in\" >\"$QEL_LOADER_out\" 2>\"$QEL_LOADER_err\"; "
      L"echo $? >\"$QEL_LOADER_status.part\" && mv \"$QEL_LOADER_status.part\" \"$QEL_LOADER_status\"",
      line);
  // The loader finds its own parts from its first argument: its host path.
  for (const std::wstring& argument : {Wide(loader), program.wstring()}) {
    line.push_back(L' ');
    AppendQuoted(argument, line);
  }
  for (const std::string& argument : arguments) {
    line.push_back(L' ');
    AppendQuoted(Wide(argument), line);
  }
  (void)Start(shell.c_str(), std::move(line), shellOptions);
  std::error_code error;
  while (!std::filesystem::exists(status, error)) Sleep(10);

  const auto read = [&](const char* name) {
    std::ifstream file(files.Path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  ChildRun run;
  run.status = std::stoi(read("status"));
  run.out = read("out");
  run.err = read("err");
  DropWinesOwnLines(run.err);
  return run;
}

}  // namespace qel::testing
