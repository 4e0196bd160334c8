/*
 * Places an aligned payload inside a larger heap block and stores that block's address just in
 * front of it for FreeAlignedBlock.
 */
#include "qel/memory/aligned_block.h"

#include "qel/memory/exceptions.h"

namespace qel::Memory {

void* AllocateAlignedBlock(std::size_t size, std::size_t alignment) {
  const std::size_t effective = alignment > 8 ? alignment : 8;
  const std::size_t rawSize = AlignedBlockRawSize(size, alignment);
  if (rawSize == 0) throw Exception::E_NotEnoughMemory();
  const auto raw = reinterpret_cast<std::uintptr_t>(Malloc(rawSize));
  // Adding a + 7 before rounding down leaves at least 8 bytes for the back pointer: at alignment
  // 64, raw 0x1038 gives 0x1040, and raw 0x1039 gives 0x1080.
  const std::uintptr_t payload = (raw + effective + 7) & ~(effective - 1);
  std::memcpy(reinterpret_cast<void*>(payload - sizeof(void*)), &raw, sizeof(raw));
  return reinterpret_cast<void*>(payload);
}

}  // namespace qel::Memory
