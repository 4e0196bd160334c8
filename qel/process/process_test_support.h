// Test support: starts a program as a child process and collects what it
// prints.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel/memory/containers.h"
#include "tests/support/temporary_directory.h"

namespace qel::testing {

struct ProgramRun {
  int processId = 0;
  int exitCode = -1;  // -1 when the program did not exit normally
  std::vector<std::string> lines;  // its standard output, line by line
};

/// Runs `program` with `arguments` (argv[0] is the program's path) in the
/// folder `workingDirectory` (empty: the current one) and waits for it.
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                      const std::filesystem::path& workingDirectory = {});

/// Copies the program at `program` to `target`, with the DLLs of its folder
/// beside the copy (Windows looks for a program's DLLs in its own folder;
/// elsewhere there are none to copy).
void CopyProgram(const std::filesystem::path& program, const std::filesystem::path& target);

/// Lets a child ask Debug::IsDebuggerAttached, debugged by this process when
/// `traced`: on Linux a forked child traced with ptrace, on Windows the
/// test program `testProgram` started with DEBUG_ONLY_THIS_PROCESS. Returns
/// its exit status: 1 when it found a debugger, 0 when not, 3 when it could
/// not be traced.
int AskChildWhetherDebugged(const std::filesystem::path& testProgram, bool traced);

/// The lines of `text`, each without its "\n".
std::vector<std::string> SplitLines(const std::string& text);

/// UTF-16 text written by the test program as hexadecimal units separated by
/// blanks ("2d 2d 78"), and back.
std::string FormatUnits(std::wstring_view text);
WString ParseUnits(std::string_view line);

/// A UTF-16 text from its units, for texts a literal cannot spell on a
/// platform whose wchar_t is 32 bits wide (surrogate pairs).
WString Units(std::initializer_list<char16_t> units);

}  // namespace qel::testing
