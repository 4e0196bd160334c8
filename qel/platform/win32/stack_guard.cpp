#include "qel/platform/win32/stack_guard_internal.h"

namespace qel::Platform::Win32 {

namespace {

std::uintptr_t PageSize() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  return system.dwPageSize;
}

std::uintptr_t StackPointer() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace

bool ArmGuardPage(std::uintptr_t page) noexcept {
  if (page == 0) return true;
  const std::uintptr_t pageSize = PageSize();
  if (StackPointer() < page + 4 * pageSize) return false;
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(reinterpret_cast<void*>(page), &region, sizeof region) == 0) return false;
  // A page the system has not committed yet lies below the system's own
  // guard page, which reports the overflow there.
  if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD) != 0) return true;
  DWORD previous = 0;
  return VirtualProtect(reinterpret_cast<void*>(page), pageSize, PAGE_READWRITE | PAGE_GUARD, &previous) != 0;
}

std::uintptr_t ReserveOverflowRoom(ULONG room) noexcept {
  ULONG guarantee = 0;
  SetThreadStackGuarantee(&guarantee);  // reads the current guarantee
  if (guarantee < room) {
    guarantee = room;
    if (SetThreadStackGuarantee(&guarantee) == 0) return 0;  // a stack too small to spare it
    guarantee = room;
  }
  MEMORY_BASIC_INFORMATION region{};
  if (VirtualQuery(&region, &region, sizeof region) == 0) return 0;
  const auto stackBottom = reinterpret_cast<std::uintptr_t>(region.AllocationBase);
  // The lowest page a guard may take, as _resetstkoflw reckons it: two
  // pages the system keeps, then the guarantee.
  const std::uintptr_t page = stackBottom + 2 * PageSize() + guarantee;
  static_cast<void>(ArmGuardPage(page));
  return page;
}

}  // namespace qel::Platform::Win32
