// Room on a thread's stack for the handling of its overflow. The handlers
// of EXCEPTION_STACK_OVERFLOW (fault translation's, the crash report's
// filter) run on the stack that overflowed, below the point of the
// overflow, and need room there.
//
// SetThreadStackGuarantee reserves that room on Windows, which commits a
// stack as it grows, behind a guard page. Wine commits a thread's whole
// stack at its creation, with its only guard page at the very bottom, so the
// guarantee alone gives nothing there, and Wine ends a thread that overflows
// with no room left (the thread alone: the process lives on without it). So
// a guard page is armed, besides, where the room ends, when that page is
// already committed: an overflow reaches it first, and is reported with the
// room below it.
//
//   const std::uintptr_t guard = ReserveOverflowRoom(64 * 1024);
//   ...                                          // after an overflow:
//   ArmGuardPage(guard);                         // for the next one
#pragma once

#include <windows.h>

#include <cstdint>

namespace qel::Platform::Win32 {

/// Reserves at least `room` bytes of the calling thread's stack for the
/// handling of its overflow (keeping a larger guarantee the thread has), and
/// arms the guard page where that room ends. Returns that page's address, or
/// 0 when the stack is too small to spare the room.
[[nodiscard]] std::uintptr_t ReserveOverflowRoom(ULONG room) noexcept;

/// Arms the calling thread's guard page `page` (as ReserveOverflowRoom gave
/// it; 0 for none) again, when it is committed and not armed, as
/// _resetstkoflw does after an overflow. False while the caller stands too
/// close above it (the frames of the overflow's handling may still lie
/// there), or when its protection cannot be changed.
[[nodiscard]] bool ArmGuardPage(std::uintptr_t page) noexcept;

}  // namespace qel::Platform::Win32
