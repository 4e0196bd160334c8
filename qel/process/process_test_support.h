// Test support: runs the process test programs (through child_process.h)
// and reads their output line by line, and UTF-16 text as they write it.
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

/// UTF-16 text written by the test program as hexadecimal units separated by
/// blanks ("2d 2d 78"), and back.
std::string FormatUnits(std::wstring_view text);
WString ParseUnits(std::string_view line);

/// A UTF-16 text from its units, for texts a literal cannot spell on a
/// platform whose wchar_t is 32 bits wide (surrogate pairs).
WString Units(std::initializer_list<char16_t> units);

}  // namespace qel::testing
