// The calling thread's own block (TEB), where the system keeps the thread's
// facts: its stack's bounds, its last error, its fiber-local storage.
#pragma once

#include <windows.h>

#include <cstddef>

namespace qel::Platform::Win32 {

/// The calling thread's block, read from the GS segment as NtCurrentTeb
/// does. (GCC 12 takes the header's NtCurrentTeb, wherever it inlines it,
/// for a read out of an array's bounds.) Allocates nothing, takes no lock.
[[nodiscard]] inline NT_TIB* CurrentThreadBlock() noexcept {
  NT_TIB* block = nullptr;
  asm("movq %%gs:%c1, %0" : "=r"(block) : "i"(offsetof(NT_TIB, Self)));
  return block;
}

}  // namespace qel::Platform::Win32
