#include "qel/crypto/aes_key_schedule_internal.h"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "qel/crypto/aes_tables_internal.h"
#include "qel/crypto/secure_wipe_internal.h"

namespace qel::detail {

namespace {

std::uint32_t SubstituteWord(std::uint32_t word) noexcept {
  return std::uint32_t{kSubstitutionBox[word & 0xff]} | std::uint32_t{kSubstitutionBox[(word >> 8) & 0xff]} << 8 |
         std::uint32_t{kSubstitutionBox[(word >> 16) & 0xff]} << 16 | std::uint32_t{kSubstitutionBox[word >> 24]} << 24;
}

}  // namespace

// FIPS-197 5.2 on little-endian words: byte 0 of the standard's word is the
// low byte, so RotWord is a rotation right by 8 bits and the round constant
// goes into the low byte.
AesKeySchedule::AesKeySchedule(Collection::Span<const std::uint8_t> key) {
  if (!IsValidKeySize(key.size())) throw std::invalid_argument("Invalid key size");
  const std::size_t keyWords = key.size() / 4;
  m_encryption.rounds = static_cast<int>(keyWords) + 6;
  const std::size_t totalWords = 4 * static_cast<std::size_t>(m_encryption.rounds + 1);
  std::uint32_t words[4 * (kAesMaxRounds + 1)];
  std::memcpy(words, key.data(), key.size());
  std::uint8_t roundConstant = 0x01;
  std::size_t phase = 0;  // i modulo keyWords, kept without dividing
  for (std::size_t i = keyWords; i < totalWords; ++i) {
    std::uint32_t temp = words[i - 1];
    if (phase == 0) {
      temp = SubstituteWord(std::rotr(temp, 8)) ^ roundConstant;
      roundConstant = FieldTimes2(roundConstant);
    } else if (keyWords > 6 && phase == 4) {
      temp = SubstituteWord(temp);
    }
    words[i] = words[i - keyWords] ^ temp;
    if (++phase == keyWords) phase = 0;
  }
  std::memcpy(m_encryption.bytes, words, 4 * totalWords);
  SecureWipe(words);
}

AesKeySchedule::~AesKeySchedule() {
  SecureWipe(m_encryption);
  if (m_hasDecryption) SecureWipe(m_decryption);
}

const AesRoundKeys& AesKeySchedule::Decryption() noexcept {
  if (m_hasDecryption) return m_decryption;
  const int rounds = m_encryption.rounds;
  m_decryption.rounds = rounds;
  for (int round = 0; round <= rounds; ++round) {
    const std::uint8_t* source = m_encryption.bytes[rounds - round];
    std::uint8_t* target = m_decryption.bytes[round];
    if (round == 0 || round == rounds) {
      std::memcpy(target, source, 16);
      continue;
    }
    // The decryption table holds InvMixColumns after the inverse S-box;
    // passing each byte through the S-box first leaves InvMixColumns alone.
    for (int column = 0; column < 4; ++column) {
      const std::uint8_t* in = source + 4 * column;
      const std::uint32_t mixed = kDecryptTable[0][kSubstitutionBox[in[0]]] ^ kDecryptTable[1][kSubstitutionBox[in[1]]] ^
                                  kDecryptTable[2][kSubstitutionBox[in[2]]] ^ kDecryptTable[3][kSubstitutionBox[in[3]]];
      for (int row = 0; row < 4; ++row) target[4 * column + row] = static_cast<std::uint8_t>(mixed >> (8 * row));
    }
  }
  m_hasDecryption = true;
  return m_decryption;
}

}  // namespace qel::detail
