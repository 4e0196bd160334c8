// The program the ProgramExec and ShellExec tests start, to see from inside
// a child what it was given and to make it behave as a test needs. The
// steps run in order:
//
//   test_program args ARG...    writes each ARG followed by a NUL byte (the rest are ARGs)
//   test_program fds            writes the numbers of its open descriptors, each followed by a blank (Linux)
//   test_program set-event VALUE  sets the event whose handle VALUE it has, if it has one (Windows)
//   test_program spawn-sleeper  starts a copy of itself that sleeps a minute and writes its process id
//                               and a line feed (Windows)
//   test_program pid            writes its process id and a line feed
//   test_program crash          writes through a null pointer
//   test_program write HEX      writes the bytes HEX spells on standard output
//   test_program repeat N TEXT  writes TEXT N times on standard output
//   test_program repeat-error N TEXT   the same on standard error
//   test_program error TEXT     writes TEXT on standard error
//   test_program env NAME       writes the value of the variable NAME, or fails when it has none
//   test_program cwd            writes the path of its working folder
//   test_program cat            copies its standard input to its standard output
//   test_program sleep MS       waits MS milliseconds
//   test_program exit CODE      ends with CODE
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <dirent.h>
#include <unistd.h>
#endif

namespace {

#if defined(_WIN32)
std::string Utf8(const wchar_t* wide) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The arguments as the program was given them, in UTF-8: Windows keeps them
// as UTF-16, which the narrow argv would bend into the ANSI code page. Each
// program splits its command line itself: the runtime library's parser
// (wmain's argv) and the system's CommandLineToArgvW must both read the
// arguments back, or the program exits with 3.
std::vector<std::string> Arguments(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(Utf8(argv[i]));
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
  // The program name is the system's to spell (quoted or not): only the
  // arguments after it must agree.
  bool agree = split != nullptr && count == argc;
  for (int i = 1; agree && i < count; ++i) agree = Utf8(split[i]) == arguments[static_cast<std::size_t>(i)];
  LocalFree(split);
  if (!agree) {
    std::fprintf(stderr, "CommandLineToArgvW splits the command line otherwise: %ls\n", GetCommandLineW());
    std::exit(3);
  }
  // Standard output and error carry bytes, not text.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  return arguments;
}

// Starts this program again with "sleep 60000"; its process id, or 0.
unsigned long SpawnSleeper() {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 0;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 60000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started) == FALSE)
    return 0;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return started.dwProcessId;
}
#else
std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

bool WriteOpenDescriptors() {
#if defined(_WIN32)
  return false;
#else
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return false;
  const std::string own = std::to_string(::dirfd(folder));
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] != '.' && entry->d_name != own) std::printf("%s ", entry->d_name);
  }
  ::closedir(folder);
  return true;
#endif
}

// A null pointer the compiler cannot see through, so the write stays.
void* Nowhere() {
  static void* volatile nowhere = nullptr;
  return nowhere;
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  const std::vector<std::string> arguments = Arguments(argc, argv);
  if (arguments.size() < 2) return 2;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& step = arguments[i];
    const bool hasOperand = i + 1 < arguments.size();
    if (step == "args") {
      for (++i; i < arguments.size(); ++i) std::fwrite(arguments[i].c_str(), 1, arguments[i].size() + 1, stdout);
      return 0;
    } else if (step == "fds") {
      if (!WriteOpenDescriptors()) return 1;
#if defined(_WIN32)
    } else if (step == "set-event" && hasOperand) {
      const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(arguments[++i])));
      (void)SetEvent(handle);
    } else if (step == "spawn-sleeper") {
      const unsigned long child = SpawnSleeper();
      if (child == 0) return 1;
      std::printf("%lu\n", child);
      std::fflush(stdout);
#endif
    } else if (step == "pid") {
#if defined(_WIN32)
      std::printf("%lu\n", GetCurrentProcessId());
#else
      std::printf("%ld\n", static_cast<long>(::getpid()));
#endif
      std::fflush(stdout);
    } else if (step == "crash") {
      std::fflush(stdout);
#if defined(_WIN32)
      // Ends with the exception's code, as Windows ends a program nobody
      // debugs, without the debugger that Wine would start instead.
      SetUnhandledExceptionFilter([](EXCEPTION_POINTERS* fault) -> LONG {
        TerminateProcess(GetCurrentProcess(), fault->ExceptionRecord->ExceptionCode);
        return EXCEPTION_CONTINUE_SEARCH;
      });
#endif
      *static_cast<volatile int*>(Nowhere()) = 1;
    } else if (step == "write" && hasOperand) {
      const std::string& hex = arguments[++i];
      for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
        std::fputc(static_cast<int>(std::stoul(hex.substr(at, 2), nullptr, 16)), stdout);
    } else if ((step == "repeat" || step == "repeat-error") && i + 2 < arguments.size()) {
      const unsigned long count = std::stoul(arguments[i + 1]);
      const std::string& text = arguments[i + 2];
      std::FILE* stream = step == "repeat" ? stdout : stderr;
      std::fflush(stdout);  // what came before on standard output comes first
      for (unsigned long n = 0; n < count; ++n) std::fwrite(text.data(), 1, text.size(), stream);
      std::fflush(stream);
      i += 2;
    } else if (step == "error" && hasOperand) {
      std::fflush(stdout);  // what came before on standard output comes first
      std::fputs(arguments[++i].c_str(), stderr);
      std::fflush(stderr);
    } else if (step == "env" && hasOperand) {
      const char* value = std::getenv(arguments[++i].c_str());
      if (value == nullptr) return 1;
      std::fputs(value, stdout);
    } else if (step == "cwd") {
      const std::u8string folder = std::filesystem::current_path().u8string();
      std::fwrite(folder.data(), 1, folder.size(), stdout);
    } else if (step == "cat") {
      char buffer[4096];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) std::fwrite(buffer, 1, got, stdout);
    } else if (step == "sleep" && hasOperand) {
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(arguments[++i])));
    } else if (step == "exit" && hasOperand) {
      std::fflush(stdout);
      return std::atoi(arguments[++i].c_str());
    } else {
      return 2;
    }
  }
  return 0;
}
