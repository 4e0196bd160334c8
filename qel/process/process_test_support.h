// Test support: UTF-16 text as the process test program writes it, the
// runs of that program (child_process.h), and a child that asks whether it
// is debugged.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "qel/memory/containers.h"
#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace qel::testing {

/// UTF-16 text written by the test program as hexadecimal units separated by
/// blanks ("2d 2d 78"), and back.
std::string FormatUnits(std::wstring_view text);
WString ParseUnits(std::string_view line);

/// A UTF-16 text from its units, for texts a literal cannot spell on a
/// platform whose wchar_t is 32 bits wide (surrogate pairs).
WString Units(std::initializer_list<char16_t> units);

/// A path as the library's UTF-16 text, and UTF-16 text as a path, for the
/// tests' paths: ASCII on Linux, whose bytes are one unit each, and
/// characters of the Basic Multilingual Plane on Windows.
inline WString TextOf(const std::filesystem::path& path) { return WString(path.native().begin(), path.native().end()); }
inline std::filesystem::path PathOf(const WString& text) {
  return std::filesystem::path(std::wstring(text.begin(), text.end()));
}

/// The bytes of the file at `path`; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& path);

/// Lets a child ask Debug::IsDebuggerAttached, debugged by this process when
/// `traced`: on Linux a forked child traced with ptrace, on Windows the
/// test program `testProgram` started with DEBUG_ONLY_THIS_PROCESS. Returns
/// its exit status: 1 when it found a debugger, 0 when not, 3 when it could
/// not be traced.
int AskChildWhetherDebugged(const std::filesystem::path& testProgram, bool traced);

}  // namespace qel::testing
