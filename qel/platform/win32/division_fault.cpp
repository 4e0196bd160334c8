#include "qel/platform/win32/division_fault_internal.h"

#include "qel/platform/division_fault_internal.h"
#include "qel/platform/win32/thread_information_block_internal.h"

namespace qel::Platform::Win32 {

namespace {

// The registers an exception handler receives. GS holds the thread's own
// block (TEB) in 64-bit Windows, and the handler runs on the faulting
// thread; FS has no base a program can read there. Memory is read through
// ReadProcessMemory, which reports an unreadable page instead of faulting.
class ExceptionThread final : public InterruptedThread {
 public:
  explicit ExceptionThread(const CONTEXT& context) : m_context(context) {}

  std::uint64_t Register(unsigned int number) const noexcept override {
    static constexpr DWORD64 CONTEXT::*kRegisters[16] = {
        &CONTEXT::Rax, &CONTEXT::Rcx, &CONTEXT::Rdx, &CONTEXT::Rbx, &CONTEXT::Rsp, &CONTEXT::Rbp,
        &CONTEXT::Rsi, &CONTEXT::Rdi, &CONTEXT::R8,  &CONTEXT::R9,  &CONTEXT::R10, &CONTEXT::R11,
        &CONTEXT::R12, &CONTEXT::R13, &CONTEXT::R14, &CONTEXT::R15};
    return m_context.*kRegisters[number];
  }

  std::uint64_t InstructionPointer() const noexcept override { return m_context.Rip; }

  std::optional<std::uint64_t> SegmentBase(Segment segment) const noexcept override {
    if (segment == Segment::kFs) return std::nullopt;
    return reinterpret_cast<std::uintptr_t>(CurrentThreadInformationBlock());
  }

  std::size_t ReadMemory(void* to, std::uintptr_t from, std::size_t size) const noexcept override {
    // A read that crosses into an unreadable page copies nothing: the part
    // in the first page is read on its own then. (The decoder reads at most
    // 15 bytes at a time, so it crosses one page boundary at most.)
    SIZE_T copied = 0;
    if (ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(from), to, size, &copied) != 0) return copied;
    constexpr std::uintptr_t kPage = 4096;
    const std::size_t inFirstPage = kPage - from % kPage;
    if (inFirstPage >= size) return 0;
    copied = 0;
    if (ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(from), to, inFirstPage, &copied) == 0) return 0;
    return copied;
  }

 private:
  const CONTEXT& m_context;
};

}  // namespace

std::optional<std::uint64_t> FaultingDivisor(const CONTEXT& context) noexcept {
  return Platform::FaultingDivisor(ExceptionThread(context));
}

DWORD CorrectedDivisionCode(DWORD code, const CONTEXT& context) noexcept {
  if (code != EXCEPTION_INT_DIVIDE_BY_ZERO) return code;
  return FaultingDivisor(context).value_or(0) != 0 ? static_cast<DWORD>(EXCEPTION_INT_OVERFLOW) : code;
}

}  // namespace qel::Platform::Win32
