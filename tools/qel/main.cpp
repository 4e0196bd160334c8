// qel: a command-line tool over the QelBase library.
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <stdexcept>

#include "qel/io/text/encoding.h"
#endif

#include "address_space_limit.h"
#include "command.h"
#include "qel/faults/crash_reports.h"
#include "qel/process/command_line.h"

namespace {

// Runs the tool on its arguments (after the program name), each in UTF-8
// on Windows and as the system gave it elsewhere.
int Run(const std::vector<std::string>& arguments) {
  qel::tool::FitAllocatorArenasToAddressLimit();
  qel::Crt::EnableCrashReports();
  // The tool's arguments are its commands' own: an operand that happens to
  // spell a switch (a file named like a feature toggle) must not act as one.
  // The library answers from an empty command line instead.
  qel::ParseCmdLine(0, nullptr);
  const int status = qel::tool::RunTool(arguments, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

}  // namespace

#if defined(_WIN32)
// Windows keeps a program's arguments in UTF-16: the narrow argv would bend
// every name outside the ANSI code page into '?'. The tool takes the wide
// ones and works in UTF-8, as it writes its output.
int wmain(int argc, wchar_t** argv) {
  // Commands read and write bytes (a decrypted file on standard output, a
  // digest list md5sum -c reads back): the runtime's text mode would turn
  // each line feed into CR LF and stop reading input at a Ctrl-Z.
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    try {
      const qel::String utf8 = qel::IO::WideToUtf8String(argv[i]);
      arguments.emplace_back(utf8.data(), utf8.size());
    } catch (const std::range_error&) {
      // A name could hold it (NTFS takes any 16-bit units), but it has no
      // UTF-8 form: replaced, it would name another file.
      std::cerr << "qel: argument " << i << " holds a UTF-16 unit without its pair, which has no UTF-8 form\n";
      return qel::tool::kExitUsage;
    }
  }
  return Run(arguments);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
