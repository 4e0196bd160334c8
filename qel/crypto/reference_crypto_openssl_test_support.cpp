/*
 * Computes AES-CBC and MD5 through OpenSSL's EVP interface, as expected values for the crypto
 * tests; a failed check marks the test as failed and the function still returns.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

#include "qel/crypto/reference_crypto_test_support.h"

namespace qel::test {

std::vector<std::uint8_t> ReferenceAesCbc(bool encrypt, std::span<const std::uint8_t> key,
                                          const std::array<std::uint8_t, 16>& iv,
                                          const std::vector<std::uint8_t>& input, bool padding) {
  // The key length alone picks the cipher; any length other than 16 or 24 is taken as AES-256,
  // which reads 32 key bytes.
  const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  EXPECT_EQ(EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0);
  std::vector<std::uint8_t> output(input.size() + 16);
  int written = 0, final = 0;
  EXPECT_EQ(EVP_CipherUpdate(context.get(), output.data(), &written, input.data(), static_cast<int>(input.size())), 1);
  // The final call appends what the update held back: encrypting 20 bytes with padding writes 16,
  // then 16 more, so 32 remain after the resize.
  EXPECT_EQ(EVP_CipherFinal_ex(context.get(), output.data() + written, &final), 1);
  output.resize(static_cast<std::size_t>(written + final));
  return output;
}

std::array<unsigned char, 16> ReferenceMd5(const std::vector<unsigned char>& data) {
  std::array<unsigned char, 16> digest{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_md5(), nullptr), 1);
  EXPECT_EQ(length, digest.size());
  return digest;
}

}  // namespace qel::test
