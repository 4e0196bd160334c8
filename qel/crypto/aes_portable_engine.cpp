// The portable engine: table-driven AES on 32-bit columns. Table lookups
// are indexed by secret bytes, so this engine is not free of cache-timing
// effects; it serves processors without the AES instructions, where no
// constant-time alternative of comparable speed exists.
#include <cstring>

#include "qel/crypto/aes_engine_internal.h"
#include "qel/crypto/aes_tables_internal.h"

namespace qel::detail {

namespace {

using std::uint32_t;

struct Columns {
  uint32_t c[4];
};

Columns Load(const std::uint8_t* bytes) noexcept {
  Columns columns;
  std::memcpy(columns.c, bytes, 16);  // x86-64 is little-endian, the order the tables assume
  return columns;
}

void Store(const Columns& columns, std::uint8_t* bytes) noexcept { std::memcpy(bytes, columns.c, 16); }

Columns Xor(const Columns& x, const Columns& y) noexcept {
  return {{x.c[0] ^ y.c[0], x.c[1] ^ y.c[1], x.c[2] ^ y.c[2], x.c[3] ^ y.c[3]}};
}

inline uint32_t Byte(uint32_t word, int row) noexcept { return (word >> (8 * row)) & 0xff; }

// One block through all rounds. Encryption's ShiftRows gives column j row r
// of column j + r; decryption's InvShiftRows, of column j - r. The tables
// then apply SubBytes and MixColumns (or their inverses) in one lookup per
// byte; the last round has no MixColumns and uses the S-box alone.
template <bool Inverse>
Columns CipherBlock(const AesRoundKeys& keys, const Columns& input) noexcept {
  const RoundTables& t = Inverse ? kDecryptTable : kEncryptTable;
  const auto& box = Inverse ? kInverseSubstitutionBox : kSubstitutionBox;
  constexpr auto source = [](int column, int row) { return (Inverse ? column - row : column + row) & 3; };
  Columns s = Xor(input, Load(keys.bytes[0]));
  for (int round = 1; round < keys.rounds; ++round) {
    const Columns k = Load(keys.bytes[round]);
    Columns n;
    for (int j = 0; j < 4; ++j) {
      n.c[j] = t[0][Byte(s.c[j], 0)] ^ t[1][Byte(s.c[source(j, 1)], 1)] ^ t[2][Byte(s.c[source(j, 2)], 2)] ^
               t[3][Byte(s.c[source(j, 3)], 3)] ^ k.c[j];
    }
    s = n;
  }
  const Columns k = Load(keys.bytes[keys.rounds]);
  Columns out;
  for (int j = 0; j < 4; ++j) {
    out.c[j] = (uint32_t{box[Byte(s.c[j], 0)]} | uint32_t{box[Byte(s.c[source(j, 1)], 1)]} << 8 |
                uint32_t{box[Byte(s.c[source(j, 2)], 2)]} << 16 | uint32_t{box[Byte(s.c[source(j, 3)], 3)]} << 24) ^
               k.c[j];
  }
  return out;
}

void EncryptCbc(const AesRoundKeys& keys, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blockCount) noexcept {
  Columns chain = Load(iv);
  for (std::size_t i = 0; i < blockCount; ++i, in += 16, out += 16) {
    chain = CipherBlock<false>(keys, Xor(Load(in), chain));
    Store(chain, out);
  }
}

void DecryptCbc(const AesRoundKeys& keys, const std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                std::size_t blockCount) noexcept {
  const std::uint8_t* previous = iv;
  for (std::size_t i = 0; i < blockCount; ++i, previous = in, in += 16, out += 16) {
    Store(Xor(CipherBlock<true>(keys, Load(in)), Load(previous)), out);
  }
}

constexpr AesEngine kPortableEngine{EncryptCbc, DecryptCbc};

}  // namespace

const AesEngine& PortableAesEngine() noexcept { return kPortableEngine; }

}  // namespace qel::detail
