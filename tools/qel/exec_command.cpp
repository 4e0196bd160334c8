// qel exec: runs a command line through the library's ShellExec and prints
// what it wrote and how it ended.
#include <algorithm>
#include <clocale>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>

#include "command.h"
#include "qel/io/shell/shell_exec.h"
#include "qel/io/text/encoding.h"

namespace {

int RunExec(const qel::tool::Invocation& call) {
  // The user's locale, so that the command and its output are read in the
  // terminal's encoding.
  std::setlocale(LC_CTYPE, "");

  const std::vector<std::string>& words = call.Operands();
  const std::string line = std::accumulate(std::next(words.begin()), words.end(), words.front(),
                                           [](std::string joined, const std::string& word) {
                                             return std::move(joined) + ' ' + word;
                                           });
  qel::WString command;
  try {
    command = qel::IO::AnsiOrUtf8ToWideString(line.c_str());
  } catch (const std::range_error&) {
  }
  if (command.empty()) return call.Fail("the command is not valid text in the locale's encoding");

  qel::WString output;
  const int status = qel::IO::ShellExec(command, &output);
  if (status == -1)
    return call.Fail("could not run the command, read its output or decode it in the locale's encoding");

  // The conversions read up to a NUL, and output may hold NULs: each piece
  // between them is converted, and the NULs are written as they came.
  std::ostream& out = call.Out();
  for (std::size_t start = 0;;) {
    const std::size_t nul = std::min(output.find(L'\0', start), output.size());
    out << qel::IO::WideToAnsiOrUtf8String(output.substr(start, nul - start).c_str());
    if (nul == output.size()) break;
    out << '\0';
    start = nul + 1;
  }
  if (!output.empty() && output.back() != L'\n') out << '\n';
  out << "exit status: " << status << '\n';
  return qel::tool::kExitSuccess;
}

const qel::tool::Registration registration{{
    .name = "exec",
    .summary = "run a command line through /bin/sh and print its output and exit status",
    .operands = "COMMAND...",
    .minOperands = 1,
    .maxOperands = -1,
    .options = {},
    .details = "The operands are joined by blanks into one command line. Put -- first when the\n"
               "command itself holds words beginning with --. The command's standard error is\n"
               "not captured. The tool fails (status 1) only when the command cannot be run or\n"
               "its output cannot be read; the command's own status is printed, not returned.",
    .run = RunExec,
}};

}  // namespace
