// A program that names each of the library's exception classes for the
// first time while the runtime heap refuses every request, as under real
// exhaustion: one what() per line, in this order:
//
//   qel::Exception::ExceptionBase
//   qel::Exception::NullptrException
//   qel::Exception::CriticalException
//   qel::Exception::E_NotEnoughMemory
//   qel::Exception::E_TbbTasksCancelled
//   qel::Exception::E_StopParallelLoop
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "qel/memory/exceptions.h"

namespace {

// Only operator new is refused: the program's own output goes through the
// C library's buffers, which it allocates with malloc.
std::atomic<bool> g_refuse{false};

}  // namespace

void* operator new(std::size_t size) {
  if (g_refuse.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

int main() {
  using namespace qel::Exception;
  g_refuse = true;
  std::puts(ExceptionBase().what());
  std::puts(NullptrException().what());
  std::puts(CriticalException().what());
  std::puts(E_NotEnoughMemory().what());
  std::puts(E_TbbTasksCancelled().what());
  std::puts(E_StopParallelLoop().what());
  g_refuse = false;
  return 0;
}
