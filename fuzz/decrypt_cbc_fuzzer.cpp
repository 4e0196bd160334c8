// DecryptCBC on arbitrary data, keys and initialisation vectors: never a
// crash, and either the whole plaintext OpenSSL finds under the same rules
// or nothing at all, on both block-cipher engines.
//
// Input: one byte choosing the key length (16, 24, 32 or a wrong one), the
// key, 16 bytes of initialisation vector, then the ciphertext.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/aes_engine_internal.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const EVP_CIPHER* CipherFor(std::size_t keyLength) {
  switch (keyLength) {
    case 16: return EVP_aes_128_cbc();
    case 24: return EVP_aes_192_cbc();
    case 32: return EVP_aes_256_cbc();
    default: return nullptr;
  }
}

// The raw blocks, without padding removal, from OpenSSL; the padding rule
// is then applied here as the library documents it.
std::vector<std::uint8_t> ReferencePlaintext(const std::vector<std::uint8_t>& key, const std::array<std::uint8_t, 16>& iv,
                                             const std::uint8_t* data, std::size_t size, bool& refused) {
  refused = true;
  const EVP_CIPHER* cipher = CipherFor(key.size());
  if (cipher == nullptr || size == 0 || size % 16 != 0) return {};
  std::vector<std::uint8_t> blocks(size + 16);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  int finished = 0;
  Check(EVP_DecryptInit_ex(context, cipher, nullptr, key.data(), iv.data()) == 1);
  EVP_CIPHER_CTX_set_padding(context, 0);
  Check(EVP_DecryptUpdate(context, blocks.data(), &written, data, static_cast<int>(size)) == 1);
  Check(EVP_DecryptFinal_ex(context, blocks.data() + written, &finished) == 1);
  EVP_CIPHER_CTX_free(context);
  blocks.resize(static_cast<std::size_t>(written + finished));
  const std::uint8_t pad = blocks.back();
  if (pad > 16) return {};
  for (std::size_t i = 0; i < pad; ++i)
    if (blocks[blocks.size() - 1 - i] != pad) return {};
  blocks.resize(blocks.size() - pad);
  refused = false;
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 1) return 0;
  static const std::size_t kKeyLengths[] = {16, 24, 32, 15};
  const std::size_t keyLength = kKeyLengths[input[0] % 4];
  if (size < 1 + keyLength + 16) return 0;
  const std::vector<std::uint8_t> rawKey(input + 1, input + 1 + keyLength);
  std::array<std::uint8_t, 16> iv{};
  std::memcpy(iv.data(), input + 1 + keyLength, 16);
  const std::uint8_t* data = input + 1 + keyLength + 16;
  const std::size_t dataSize = size - 1 - keyLength - 16;

  bool refused = false;
  const std::vector<std::uint8_t> expected = ReferencePlaintext(rawKey, iv, data, dataSize, refused);
  const qel::Vector<std::uint8_t> key(rawKey.begin(), rawKey.end());
  for (auto engine : {qel::Crypto::AesEngineKind::Portable, qel::Crypto::PreferredAesEngine()}) {
    if (!qel::Crypto::UseAesEngine(engine)) continue;
    const qel::Vector<std::uint8_t> plain = qel::Crypto::DecryptCBC({data, dataSize}, key, iv);
    if (refused) {
      Check(plain.empty());
    } else {
      Check(plain.size() == expected.size());
      Check(std::equal(plain.begin(), plain.end(), expected.begin()));
    }
  }
  (void)qel::Crypto::UseAesEngine(qel::Crypto::PreferredAesEngine());
  return 0;
}
