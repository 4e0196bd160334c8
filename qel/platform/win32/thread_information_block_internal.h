// The calling thread's information block (the NT_TIB at the start of its
// TEB), where the system keeps the thread's facts: its stack's bounds, its
// fiber-local storage, the field the program may use. (Per-thread blocks
// that the library owns are thread_blocks_internal.h's.)
#pragma once

#include <windows.h>

#include <cstddef>

namespace qel::Platform::Win32 {

/// The calling thread's information block, read from the GS segment as
/// NtCurrentTeb does. (GCC 12 takes the header's NtCurrentTeb, wherever it
/// inlines it, for a read out of an array's bounds.) Allocates nothing,
/// takes no lock.
[[nodiscard]] inline NT_TIB* CurrentThreadInformationBlock() noexcept {
  NT_TIB* block = nullptr;
  asm("movq %%gs:%c1, %0" : "=r"(block) : "i"(offsetof(NT_TIB, Self)));
  return block;
}

}  // namespace qel::Platform::Win32
