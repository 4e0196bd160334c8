/*
 * Rewrites the registers of a thread that jumped to an address without code so that they describe
 * the call instead, and can restore them. All checks come before the first write, so a refusal
 * leaves the registers as they were.
 */
#include "qel/platform/linux/fault_in_caller_internal.h"

#include "qel/platform/linux/own_memory_internal.h"

// The unwinder's lookup of the unwind information covering an address; it
// takes no lock (glibc's _dl_find_object), as the unwinder's own use of it
// from a signal handler requires anyway.
struct dwarf_eh_bases {
  void* tbase;
  void* dbase;
  void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, dwarf_eh_bases* bases);

namespace qel::Platform::Linux {

namespace {

bool HasUnwindInformation(std::uintptr_t address) {
  dwarf_eh_bases bases{};
  return _Unwind_Find_FDE(reinterpret_cast<void*>(address), &bases) != nullptr;
}

}  // namespace

std::optional<MovedFault> MoveFaultIntoCaller(int signal, const siginfo_t& info, mcontext_t& machine) noexcept {
  if (signal != SIGSEGV && signal != SIGBUS) return std::nullopt;
  const auto instruction = static_cast<std::uintptr_t>(machine.gregs[REG_RIP]);
  // A failed instruction fetch reports the instruction's own address; a bad data access in
  // ordinary code normally reports another and is left alone.
  if (reinterpret_cast<std::uintptr_t>(info.si_addr) != instruction || HasUnwindInformation(instruction))
    return std::nullopt;
  std::uintptr_t returnAddress = 0;
  const auto stackPointer = static_cast<std::uintptr_t>(machine.gregs[REG_RSP]);
  if (!ReadOwnMemoryWhole(&returnAddress, stackPointer, sizeof returnAddress)) return std::nullopt;
  if (returnAddress == 0 || !HasUnwindInformation(returnAddress - 1)) return std::nullopt;
  const MovedFault moved{machine.gregs[REG_RIP], machine.gregs[REG_RSP], returnAddress};
  // With a return address of 0x401005, the instruction pointer becomes 0x401004, and the stack
  // pointer rises by 8 as if the call had not pushed anything.
  machine.gregs[REG_RIP] = static_cast<greg_t>(returnAddress - 1);
  machine.gregs[REG_RSP] = static_cast<greg_t>(stackPointer + sizeof returnAddress);
  return moved;
}

void PutFaultBack(const MovedFault& moved, mcontext_t& machine) noexcept {
  machine.gregs[REG_RIP] = moved.instruction;
  machine.gregs[REG_RSP] = moved.stackPointer;
}

}  // namespace qel::Platform::Linux
