// Settings the application's assertion handler keeps in the library, so
// that every module of the process sees the same ones. The library itself
// never reads them.
//
//   qel::Crt::DisableAssertMessageBox(true);  // unattended run
//   qel::Crt::SetAssertCallback(&ReportToHarness);
//   ...
//   if (auto callback = qel::Crt::GetAssertCallback()) callback(file, line, expression);
#pragma once

#include "qel/base/export.h"

namespace qel::Crt {

/// An assertion handler's hook: file, line, failed expression.
using AssertCallback = int (*)(const char* file, int line, const char* expression);

/// Whether failed assertions should not show a message box (false until set).
QEL_API void DisableAssertMessageBox(bool disable) noexcept;
[[nodiscard]] QEL_API bool IsAssertMessageBoxDisabled() noexcept;

/// Whether failed assertions should print their message (true until
/// DisablePrintAssertMessage(true)).
QEL_API void DisablePrintAssertMessage(bool disable) noexcept;
[[nodiscard]] QEL_API bool IsPrintAssertMessageEnabled() noexcept;

/// The application's assertion callback; null (the initial value) for none.
QEL_API void SetAssertCallback(AssertCallback callback) noexcept;
[[nodiscard]] QEL_API AssertCallback GetAssertCallback() noexcept;

}  // namespace qel::Crt
