#include "qel/crypto/aes_key_schedule_internal.h"

#include <cstring>
#include <stdexcept>

#include "qel/crypto/aes_tables_internal.h"
#include "qel/crypto/secure_wipe_internal.h"

namespace qel::Crypto::Detail {

AesKeySchedule::AesKeySchedule(Collection::Span<const std::uint8_t> key) {
  if (!IsValidKeySize(key.size())) throw std::invalid_argument("Invalid key size");
  const std::size_t keyWords = key.size() / 4;
  m_encryption.rounds = static_cast<int>(keyWords) + 6;
  const std::size_t totalWords = 4 * static_cast<std::size_t>(m_encryption.rounds + 1);
  std::uint8_t* words = &m_encryption.bytes[0][0];
  std::memcpy(words, key.data(), key.size());
  std::uint8_t roundConstant = 0x01;
  for (std::size_t i = keyWords; i < totalWords; ++i) {
    std::uint8_t temp[4];
    std::memcpy(temp, words + 4 * (i - 1), 4);
    if (i % keyWords == 0) {
      const std::uint8_t first = temp[0];
      temp[0] = static_cast<std::uint8_t>(kSubstitutionBox[temp[1]] ^ roundConstant);
      temp[1] = kSubstitutionBox[temp[2]];
      temp[2] = kSubstitutionBox[temp[3]];
      temp[3] = kSubstitutionBox[first];
      roundConstant = FieldTimes2(roundConstant);
    } else if (keyWords > 6 && i % keyWords == 4) {
      for (std::uint8_t& byte : temp) byte = kSubstitutionBox[byte];
    }
    for (std::size_t b = 0; b < 4; ++b) words[4 * i + b] = static_cast<std::uint8_t>(words[4 * (i - keyWords) + b] ^ temp[b]);
    SecureWipe(temp);
  }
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

}  // namespace qel::Crypto::Detail
