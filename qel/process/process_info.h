// Which process and which run this is, which compiler built the library,
// and the application's unit-test flag.
//
//   qel::WString run = qel::GetExecutionUniqueId();  // "81234567-4711"
//   std::puts(qel::GetCompilerVersionInfo().c_str()); // "GCC compiler version: 12.2.0"
#pragma once

#include <cstdint>

#include "qel/base/export.h"
#include "qel/memory/containers.h"

namespace qel {

/// The operating system's id of the current process.
[[nodiscard]] QEL_API std::uint64_t GetProcessId() noexcept;

/// Identifies this run: the monotonic clock's milliseconds at the first call,
/// "-", and the process id, both in decimal. Every call in the process
/// returns the same text. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API WString GetExecutionUniqueId();

/// "<compiler> compiler version: <major>.<minor>.<patch>" of the compiler
/// that built the library. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API String GetCompilerVersionInfo();

/// The unit-test flag: false until the application sets it. The library only
/// keeps it; the application and its tests read it.
[[nodiscard]] QEL_API bool IsUnitTestMode() noexcept;
QEL_API void SetUnitTestMode(bool unitTestMode) noexcept;

}  // namespace qel
