// Reading the process's own memory where an address may not be readable: a
// fault handler inspecting the interrupted thread (its instruction, its
// stack) must not fault itself, since its own signal is blocked and a second
// fault would end the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::Platform::Linux {

/// Copies up to `size` bytes from address `from` of this process to `to`,
/// stopping at the first byte that cannot be read. Returns how many bytes
/// were copied (0 when `from` itself is unreadable). Async-signal-safe: one
/// system call, nothing allocated, no fault taken.
std::size_t ReadOwnMemory(void* to, std::uintptr_t from, std::size_t size) noexcept;

/// True when all `size` bytes at `from` were copied to `to`.
[[nodiscard]] inline bool ReadOwnMemoryWhole(void* to, std::uintptr_t from, std::size_t size) noexcept {
  return ReadOwnMemory(to, from, size) == size;
}

}  // namespace qel::Platform::Linux
