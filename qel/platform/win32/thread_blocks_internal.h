// A block that each thread owns through a fiber-local storage slot and
// that the system frees, through the slot's callback, when the thread ends.
//
// C++ thread_local objects with destructors are no choice here: MinGW keeps
// their storage in emulated TLS, which winpthreads may free before their
// destructors run, so that a destructor reads freed memory (a crash that
// depends on what reused the block). The slot's callback owns its block.
#pragma once

#include <windows.h>

namespace qel::Platform::Win32 {

template <class Block>
class ThreadBlocks {
 public:
  ThreadBlocks() noexcept : m_slot(FlsAlloc(&Free)) {}
  /// Frees the slot, and with it every thread's block.
  ~ThreadBlocks() {
    if (m_slot != FLS_OUT_OF_INDEXES) FlsFree(m_slot);
    m_slot = FLS_OUT_OF_INDEXES;
  }
  ThreadBlocks(const ThreadBlocks&) = delete;
  ThreadBlocks& operator=(const ThreadBlocks&) = delete;

  /// The calling thread's block, or null when it has none (or the slot is
  /// gone). Reads the slot only: allocation-free, for exception handlers.
  [[nodiscard]] Block* Get() const noexcept {
    return m_slot == FLS_OUT_OF_INDEXES ? nullptr : static_cast<Block*>(FlsGetValue(m_slot));
  }

  /// The calling thread's block, made on first use. Null when no slot could
  /// be had; throws what making a Block throws.
  [[nodiscard]] Block* GetOrMake() {
    if (Block* block = Get()) return block;
    if (m_slot == FLS_OUT_OF_INDEXES) return nullptr;
    auto* block = new Block();
    if (FlsSetValue(m_slot, block) == FALSE) {
      delete block;
      return nullptr;
    }
    return block;
  }

 private:
  static void WINAPI Free(void* block) noexcept { delete static_cast<Block*>(block); }

  DWORD m_slot;
};

}  // namespace qel::Platform::Win32
