#include "qel/platform/division_fault_internal.h"

#include <array>
#include <cstring>

// The decoder knows exactly the encodings of DIV and IDIV in 64-bit mode:
// legacy prefixes, an optional REX prefix, opcode F6 (8-bit operand) or F7,
// and a ModR/M byte whose reg field is 6 (DIV) or 7 (IDIV), followed by the
// SIB byte and displacement of a memory operand.

namespace qel::Platform {

namespace {

constexpr std::size_t kLongestInstruction = 15;

std::uint64_t LowBits(std::uint64_t value, unsigned int bytes) {
  return bytes == 8 ? value : value & ((std::uint64_t{1} << (8 * bytes)) - 1);
}

class InstructionBytes {
 public:
  InstructionBytes(const std::uint8_t* bytes, std::size_t count) : m_bytes(bytes), m_count(count) {}

  bool Empty() const { return m_next >= m_count; }
  std::uint8_t Peek() const { return m_bytes[m_next]; }
  std::size_t Length() const { return m_next; }

  bool Take(std::uint8_t& byte) {
    if (Empty()) return false;
    byte = m_bytes[m_next++];
    return true;
  }

  // A little-endian signed displacement of `size` bytes (1 or 4).
  bool TakeDisplacement(std::size_t size, std::int64_t& displacement) {
    if (m_next + size > m_count) return false;
    if (size == 1) {
      displacement = static_cast<std::int8_t>(m_bytes[m_next]);
    } else {
      std::int32_t value = 0;
      std::memcpy(&value, m_bytes + m_next, sizeof value);
      displacement = value;
    }
    m_next += size;
    return true;
  }

 private:
  const std::uint8_t* m_bytes;
  std::size_t m_count;
  std::size_t m_next = 0;
};

struct Prefixes {
  bool operandSize16 = false;
  bool addressSize32 = false;
  std::optional<InterruptedThread::Segment> segment;  // when overridden
  std::uint8_t rex = 0;
};

bool TakePrefixes(InstructionBytes& bytes, Prefixes& prefixes) {
  while (!bytes.Empty()) {
    switch (bytes.Peek()) {
      case 0x66: prefixes.operandSize16 = true; break;
      case 0x67: prefixes.addressSize32 = true; break;
      case 0x64: prefixes.segment = InterruptedThread::Segment::kFs; break;
      case 0x65: prefixes.segment = InterruptedThread::Segment::kGs; break;
      // Lock and repeat prefixes, and the segments that mean nothing here.
      case 0xF0: case 0xF2: case 0xF3: case 0x26: case 0x2E: case 0x36: case 0x3E: break;
      default:
        // A REX prefix counts only right before the opcode.
        if ((bytes.Peek() & 0xF0) == 0x40) {
          std::uint8_t rex = 0;
          bytes.Take(rex);
          prefixes.rex = rex;
          return !bytes.Empty();
        }
        return true;
    }
    std::uint8_t ignored = 0;
    bytes.Take(ignored);
  }
  return false;
}

// The address of a memory operand whose ModR/M byte `modrm` was just taken.
bool TakeMemoryAddress(InstructionBytes& bytes, const Prefixes& prefixes, std::uint8_t modrm,
                       const InterruptedThread& thread, std::uint64_t& address) {
  const unsigned int mod = modrm >> 6;
  const unsigned int rm = modrm & 7u;
  const bool rexX = (prefixes.rex & 0x2u) != 0;
  const bool rexB = (prefixes.rex & 0x1u) != 0;
  std::uint64_t base = 0;
  std::uint64_t index = 0;
  bool ripRelative = false;
  std::size_t displacementSize = mod == 1 ? 1 : mod == 2 ? 4 : 0;
  if (rm == 4) {
    std::uint8_t sib = 0;
    if (!bytes.Take(sib)) return false;
    const unsigned int indexNumber = ((sib >> 3) & 7u) | (rexX ? 8u : 0u);
    if (indexNumber != 4) index = thread.Register(indexNumber) << (sib >> 6);
    if ((sib & 7u) == 5 && mod == 0) {
      displacementSize = 4;
    } else {
      base = thread.Register((sib & 7u) | (rexB ? 8u : 0u));
    }
  } else if (rm == 5 && mod == 0) {
    ripRelative = true;
    displacementSize = 4;
  } else {
    base = thread.Register(rm | (rexB ? 8u : 0u));
  }
  std::int64_t displacement = 0;
  if (displacementSize != 0 && !bytes.TakeDisplacement(displacementSize, displacement)) return false;
  // Relative to the next instruction; DIV and IDIV carry no immediate.
  if (ripRelative) base = thread.InstructionPointer() + bytes.Length();
  address = base + index + static_cast<std::uint64_t>(displacement);
  if (prefixes.addressSize32) address &= 0xFFFFFFFFu;
  if (prefixes.segment) {
    const std::optional<std::uint64_t> segmentBase = thread.SegmentBase(*prefixes.segment);
    if (!segmentBase) return false;
    address += *segmentBase;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> FaultingDivisor(const InterruptedThread& thread) noexcept {
  std::array<std::uint8_t, kLongestInstruction> code{};
  const std::size_t count = thread.ReadMemory(code.data(), thread.InstructionPointer(), code.size());
  InstructionBytes bytes(code.data(), count);
  Prefixes prefixes;
  std::uint8_t opcode = 0;
  std::uint8_t modrm = 0;
  if (!TakePrefixes(bytes, prefixes) || !bytes.Take(opcode) || !bytes.Take(modrm)) return std::nullopt;
  if ((opcode != 0xF6 && opcode != 0xF7) || ((modrm >> 3) & 7u) < 6) return std::nullopt;

  const bool rexW = (prefixes.rex & 0x8u) != 0;
  const unsigned int size = opcode == 0xF6 ? 1 : rexW ? 8 : prefixes.operandSize16 ? 2 : 4;
  const unsigned int rm = modrm & 7u;
  if ((modrm >> 6) == 3) {
    // Without a REX prefix, byte registers 4 to 7 are AH, CH, DH and BH.
    if (size == 1 && prefixes.rex == 0 && rm >= 4) return (thread.Register(rm - 4) >> 8) & 0xFFu;
    return LowBits(thread.Register(rm | ((prefixes.rex & 0x1u) != 0 ? 8u : 0u)), size);
  }
  std::uint64_t address = 0;
  if (!TakeMemoryAddress(bytes, prefixes, modrm, thread, address)) return std::nullopt;
  std::uint64_t divisor = 0;
  if (thread.ReadMemory(&divisor, address, size) != size) return std::nullopt;
  return divisor;
}

}  // namespace qel::Platform
