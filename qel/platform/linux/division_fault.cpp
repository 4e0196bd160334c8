#include "qel/platform/linux/division_fault_internal.h"

#include <asm/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>

#include "qel/platform/division_fault_internal.h"
#include "qel/platform/linux/own_memory_internal.h"

namespace qel::Platform::Linux {

namespace {

// The registers a signal handler receives, and the memory of the process,
// read through process_vm_readv. The segment bases are the calling thread's,
// which is the one that faulted.
class SignalledThread final : public InterruptedThread {
 public:
  explicit SignalledThread(const mcontext_t& machine) : m_machine(machine) {}

  std::uint64_t Register(unsigned int number) const noexcept override {
    // The saved registers' indices, in the order of the encoding.
    static constexpr std::array<int, 16> kSlots{REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP,
                                                REG_RSI, REG_RDI, REG_R8,  REG_R9,  REG_R10, REG_R11,
                                                REG_R12, REG_R13, REG_R14, REG_R15};
    return static_cast<std::uint64_t>(m_machine.gregs[kSlots[number]]);
  }

  std::uint64_t InstructionPointer() const noexcept override {
    return static_cast<std::uint64_t>(m_machine.gregs[REG_RIP]);
  }

  std::optional<std::uint64_t> SegmentBase(Segment segment) const noexcept override {
    unsigned long base = 0;
    if (syscall(SYS_arch_prctl, segment == Segment::kFs ? ARCH_GET_FS : ARCH_GET_GS, &base) != 0) return std::nullopt;
    return base;
  }

  std::size_t ReadMemory(void* to, std::uintptr_t from, std::size_t size) const noexcept override {
    return ReadOwnMemory(to, from, size);
  }

 private:
  const mcontext_t& m_machine;
};

}  // namespace

std::optional<std::uint64_t> FaultingDivisor(const mcontext_t& machine) noexcept {
  return Platform::FaultingDivisor(SignalledThread(machine));
}

}  // namespace qel::Platform::Linux
