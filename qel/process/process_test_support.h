// Test support: UTF-16 text as the process test program writes it, and the
// runs of that program (child_process.h).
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

}  // namespace qel::testing
