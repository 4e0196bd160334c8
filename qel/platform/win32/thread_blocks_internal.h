// A block that each thread owns through a fiber-local storage slot and
// that the system frees, through the slot's callback, when the thread ends.
//
// C++ thread_local objects with destructors are no choice here: MinGW keeps
// their storage in emulated TLS, which winpthreads may free before their
// destructors run, so that a destructor reads freed memory (a crash that
// depends on what reused the block). The slot's callback owns its block.
//
// A slot is read without allocating and without a lock, so the block can
// be read from exception handlers and crash reports:
//
//   ThreadBlocks<State> g_states;
//   State* state = g_states.GetOrMake();  // on the thread's first use
//   State* seen = g_states.Get();         // in its exception handler
#pragma once

#include <windows.h>

#include <atomic>

namespace qel::Platform::Win32 {

template <class Block>
class ThreadBlocks {
 public:
  ThreadBlocks() noexcept : m_slot(FlsAlloc(&Free)) {}
  /// Frees the slot, and with it every thread's block. Threads that go on
  /// running (the library is being unloaded) find no slot afterwards.
  ~ThreadBlocks() {
    const DWORD slot = m_slot.exchange(FLS_OUT_OF_INDEXES);
    if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);
  }
  ThreadBlocks(const ThreadBlocks&) = delete;
  ThreadBlocks& operator=(const ThreadBlocks&) = delete;

  /// The calling thread's block, or null when it has none (or the slot is
  /// gone). Reads the slot only: allocation-free, lock-free, and the
  /// thread's last error stays as it was (a fault's handler must not change
  /// what the faulting code sees).
  [[nodiscard]] Block* Get() const noexcept {
    const DWORD slot = m_slot.load(std::memory_order_relaxed);
    if (slot == FLS_OUT_OF_INDEXES) return nullptr;
    const DWORD lastError = GetLastError();
    auto* block = static_cast<Block*>(FlsGetValue(slot));
    SetLastError(lastError);
    return block;
  }

  /// The calling thread's block, made on first use. Null when no slot could
  /// be had; throws what making a Block throws.
  [[nodiscard]] Block* GetOrMake() {
    if (Block* block = Get()) return block;
    const DWORD slot = m_slot.load(std::memory_order_relaxed);
    if (slot == FLS_OUT_OF_INDEXES) return nullptr;
    auto* block = new Block();
    if (FlsSetValue(slot, block) == FALSE) {
      delete block;
      return nullptr;
    }
    return block;
  }

 private:
  static void WINAPI Free(void* block) noexcept { delete static_cast<Block*>(block); }

  std::atomic<DWORD> m_slot;
};

}  // namespace qel::Platform::Win32
