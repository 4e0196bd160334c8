// qel: a command-line tool over the QelBase library.
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

#include "command.h"
#include "qel/process/command_line.h"
#include "qel/process/crash_reports.h"

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Commands read and write bytes (a decrypted file on standard output, a
  // digest list md5sum -c reads back): the runtime's text mode would turn
  // each line feed into CR LF and stop reading input at a Ctrl-Z.
  for (std::FILE* stream : {stdin, stdout, stderr}) _setmode(_fileno(stream), _O_BINARY);
#endif
  qel::Crt::EnableCrashReports();
  // The tool's arguments are its commands' own: an operand that happens to
  // spell a switch (a file named like a feature toggle) must not act as one.
  // The library answers from an empty command line instead.
  qel::ParseCmdLine(1, argv);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const int status = qel::tool::RunTool(arguments, std::cout, std::cerr);
  std::cout.flush();
  return status;
}
