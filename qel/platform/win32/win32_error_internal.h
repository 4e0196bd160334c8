// The system's own text for a Win32 error code, for the failures the
// platform layer reports in words (a module that does not load), and the
// exception for those it reports by throwing.
#pragma once

#include <string>
#include <string_view>

namespace qel::Platform::Win32 {

/// The system's message for the error `code` (as GetLastError gives it), in
/// the user's default language, untrimmed, as UTF-8. A message that names
/// its subject with an insert ("%1 is not a valid Win32 application.") gets
/// `subject` there. Empty when the system has no text for the code.
[[nodiscard]] std::string SystemErrorText(unsigned long code, std::wstring_view subject);

/// Throws std::system_error with the calling thread's last error (as
/// GetLastError gives it) and `what`.
[[noreturn]] void ThrowLastError(const char* what);

}  // namespace qel::Platform::Win32
