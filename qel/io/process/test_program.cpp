// The program the ProgramExec and ShellExec tests start, to see from inside
// a child what it was given and to make it behave as a test needs. The
// steps run in order:
//
//   test_program args ARG...    writes each ARG followed by a NUL byte (the rest are ARGs)
//   test_program fds            writes the numbers of its open descriptors, each followed by a blank (Linux)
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
#endif

namespace {

// The arguments as the program was given them, in UTF-8: Windows keeps
// them as UTF-16, which the narrow argv would bend into the ANSI code page.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
    argument.resize(std::strlen(argument.c_str()));
    arguments.push_back(argument);
  }
  LocalFree(wide);
  // Standard output and error carry bytes, not text.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  return arguments;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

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

}  // namespace

int main(int argc, char** argv) {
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
