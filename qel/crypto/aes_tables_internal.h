// The AES substitution boxes and the round tables built from them, computed
// at compile time from the field arithmetic instead of pasted as literals.
//
// The cipher state is four 32-bit columns loaded in little-endian order:
// byte r of a column is row r. EncryptTable[0][x] is S(x) multiplied by the
// MixColumns column (2, 1, 1, 3), one row per byte; EncryptTable[k] is the
// same word rotated left by 8k bits, for the byte that sits in row k.
// DecryptTable does the same for the inverse S-box and InvMixColumns
// (14, 9, 13, 11).
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace qel::detail {

constexpr std::uint8_t FieldTimes2(std::uint8_t x) noexcept {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) != 0 ? 0x1b : 0x00));
}

constexpr std::uint8_t FieldMultiply(std::uint8_t x, std::uint8_t y) noexcept {
  std::uint8_t product = 0;
  for (; y != 0; y >>= 1, x = FieldTimes2(x)) {
    if ((y & 1) != 0) product ^= x;
  }
  return product;
}

constexpr std::array<std::uint8_t, 256> MakeSubstitutionBox() noexcept {
  std::array<std::uint8_t, 256> box{};
  for (int value = 0; value < 256; ++value) {
    // The multiplicative inverse is x^254; 0 maps to 0.
    std::uint8_t inverse = 1, power = static_cast<std::uint8_t>(value);
    for (int exponent = 254; exponent != 0; exponent >>= 1, power = FieldMultiply(power, power)) {
      if ((exponent & 1) != 0) inverse = FieldMultiply(inverse, power);
    }
    if (value == 0) inverse = 0;
    const std::uint8_t affine = static_cast<std::uint8_t>(inverse ^ std::rotl(inverse, 1) ^ std::rotl(inverse, 2) ^
                                                          std::rotl(inverse, 3) ^ std::rotl(inverse, 4) ^ 0x63);
    box[static_cast<std::size_t>(value)] = affine;
  }
  return box;
}

inline constexpr std::array<std::uint8_t, 256> kSubstitutionBox = MakeSubstitutionBox();

constexpr std::array<std::uint8_t, 256> MakeInverseSubstitutionBox() noexcept {
  std::array<std::uint8_t, 256> box{};
  for (int value = 0; value < 256; ++value) box[kSubstitutionBox[static_cast<std::size_t>(value)]] = static_cast<std::uint8_t>(value);
  return box;
}

inline constexpr std::array<std::uint8_t, 256> kInverseSubstitutionBox = MakeInverseSubstitutionBox();

using RoundTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr RoundTables MakeRoundTables(const std::array<std::uint8_t, 256>& box, const std::array<std::uint8_t, 4>& column) noexcept {
  RoundTables tables{};
  for (std::size_t x = 0; x < 256; ++x) {
    std::uint32_t word = 0;
    for (int row = 0; row < 4; ++row) word |= std::uint32_t{FieldMultiply(box[x], column[static_cast<std::size_t>(row)])} << (8 * row);
    for (int k = 0; k < 4; ++k) tables[static_cast<std::size_t>(k)][x] = std::rotl(word, 8 * k);
  }
  return tables;
}

inline constexpr RoundTables kEncryptTable = MakeRoundTables(kSubstitutionBox, {2, 1, 1, 3});
inline constexpr RoundTables kDecryptTable = MakeRoundTables(kInverseSubstitutionBox, {14, 9, 13, 11});

static_assert(kSubstitutionBox[0x00] == 0x63 && kSubstitutionBox[0x53] == 0xed && kSubstitutionBox[0xff] == 0x16);
static_assert(kInverseSubstitutionBox[0x63] == 0x00 && kInverseSubstitutionBox[0x16] == 0xff);

}  // namespace qel::detail
