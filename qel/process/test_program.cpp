// The program the process tests start: it answers from its own command line
// and executable what the library tells it, one fact per line, texts as
// hexadecimal UTF-16 units.
//
//   test_program query=NAME       presence of NAME ("present"/"absent"), then its value
//   test_program line-query=NAME  the same, then the command line as Windows keeps it
//   test_program exe              executable file name, folder, base name,
//                                 dump path, source path
//   test_program exe-file-path    the executable's file path as its bytes (UTF-8 on Windows)
//   test_program exe-after-unlink the same as exe after removing its own file (argv[0])
//   test_program exe-after-replace the same after replacing its own file by a copy
//   test_program debugger         exits with 1 when a debugger is attached, 0 when not
//   test_program install-switches installs a command line holding both
//                                 unload-marker switches (--ReportId=99)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "qel/process/command_line.h"
#include "qel/process/debug_support.h"
#include "qel/process/executable.h"
#include "qel/process/process_test_support.h"
#include "tests/support/system_facts.h"

namespace {

void PrintUnits(const qel::WString& text) { std::printf("%s\n", qel::testing::FormatUnits(text).c_str()); }

qel::WString Widen(const char* ascii) { return qel::WString(ascii, ascii + std::strlen(ascii)); }

void PrintExecutable() {
  PrintUnits(qel::GetExecutableFileName());
  PrintUnits(qel::GetExecutablePath());
  PrintUnits(qel::GetExecutableBaseName());
  PrintUnits(Widen(qel::GetDumpFilePath().string().c_str()));  // the tests' paths are ASCII
  PrintUnits(qel::GetSourcePathAsString());
}

// What an update does to a running program: a new file takes the old one's
// name, and the old one lives on without a name (Linux only: Windows keeps
// a running program's file in place).
void ReplaceByACopy(const std::filesystem::path& program) {
  std::filesystem::path copy = program;
  copy += ".new";
  std::filesystem::copy_file(program, copy);
  std::filesystem::rename(copy, program);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  // The name comes inside this token, which therefore never matches it.
  if (std::strncmp(mode, "query=", 6) == 0) {
    const qel::WString name = Widen(mode + 6);
    std::printf("%s\n", qel::IsCmdLineArgPresent(name.c_str()) ? "present" : "absent");
    PrintUnits(qel::GetCmdLineArgValue(name.c_str()));
    return 0;
  }
#if defined(_WIN32)
  if (std::strncmp(mode, "line-query=", 11) == 0) {
    const qel::WString name = Widen(mode + 11);
    std::printf("%s\n", qel::IsCmdLineArgPresent(name.c_str()) ? "present" : "absent");
    PrintUnits(qel::GetCmdLineArgValue(name.c_str()));
    std::printf("%s\n", qel::testing::FormatUnits(qel::testing::SystemCommandLine()).c_str());
    return 0;
  }
#endif
  if (std::strcmp(mode, "exe") == 0) {
    PrintExecutable();
    return 0;
  }
  if (std::strcmp(mode, "exe-file-path") == 0) {
    const std::u8string path = qel::GetExecutableFilePath().u8string();  // on Linux its bytes as they are
    std::printf("%s\n", reinterpret_cast<const char*>(path.c_str()));
    return 0;
  }
  if (std::strcmp(mode, "exe-after-unlink") == 0) {
    std::filesystem::remove(argv[0]);
    PrintExecutable();
    return 0;
  }
  if (std::strcmp(mode, "exe-after-replace") == 0) {
    ReplaceByACopy(argv[0]);
    PrintExecutable();
    return 0;
  }
  if (std::strcmp(mode, "debugger") == 0) return qel::Debug::IsDebuggerAttached() ? 1 : 0;
  if (std::strcmp(mode, "install-switches") == 0) {
    char program[] = "program";
    char dump[] = "--DumpMemLeakFile";
    char report[] = "--ReportId=99";
    char* installed[] = {program, dump, report, nullptr};
    qel::ParseCmdLine(3, installed);
    return 0;
  }
  return 2;
}
