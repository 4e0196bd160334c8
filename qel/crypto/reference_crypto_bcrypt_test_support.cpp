/*
 * Computes AES-CBC and MD5 through Windows CNG, as expected values for the crypto tests. Each
 * function opens its own algorithm provider, makes a key or hash object from it, runs the data
 * through and destroys that object before the provider closes at scope exit. CNG statuses are
 * checked with EXPECT_EQ, so a refusal fails the running test but the function still returns what
 * it has.
 */
#include <windows.h>
#include <bcrypt.h>
#include <gtest/gtest.h>

#include "qel/crypto/reference_crypto_test_support.h"

namespace qel::test {

namespace {

// An algorithm provider of CNG, closed when it goes.
class Algorithm {
 public:
  explicit Algorithm(const wchar_t* name) { EXPECT_EQ(BCryptOpenAlgorithmProvider(&m_handle, name, nullptr, 0), 0); }
  // The handle stays null when opening failed, since the expectation in the constructor does not
  // stop construction; there is then nothing to close.
  ~Algorithm() {
    if (m_handle != nullptr) BCryptCloseAlgorithmProvider(m_handle, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  [[nodiscard]] BCRYPT_ALG_HANDLE Get() const noexcept { return m_handle; }

 private:
  BCRYPT_ALG_HANDLE m_handle = nullptr;
};

}  // namespace

std::vector<std::uint8_t> ReferenceAesCbc(bool encrypt, std::span<const std::uint8_t> key,
                                          const std::array<std::uint8_t, 16>& iv,
                                          const std::vector<std::uint8_t>& input, bool padding) {
  const Algorithm aes(BCRYPT_AES_ALGORITHM);
  EXPECT_EQ(BCryptSetProperty(aes.Get(), BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_CBC)),
                              sizeof(BCRYPT_CHAIN_MODE_CBC), 0),
            0);
  BCRYPT_KEY_HANDLE keyHandle = nullptr;
  EXPECT_EQ(BCryptGenerateSymmetricKey(aes.Get(), &keyHandle, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                       static_cast<ULONG>(key.size()), 0),
            0);
  std::array<std::uint8_t, 16> chain = iv;  // CNG writes the last block back into it
  // Padding adds 1 to 16 bytes, so one spare block is enough: 32 input bytes encrypt to 48, and 20
  // to 32.
  std::vector<std::uint8_t> output(input.size() + 16);
  ULONG written = 0;
  // Without the padding flag CNG accepts only whole 16-byte blocks; another input length gives an
  // error status.
  const ULONG flags = padding ? BCRYPT_BLOCK_PADDING : 0;
  auto* data = const_cast<PUCHAR>(input.data());
  const NTSTATUS status =
      encrypt ? BCryptEncrypt(keyHandle, data, static_cast<ULONG>(input.size()), nullptr, chain.data(), 16,
                              output.data(), static_cast<ULONG>(output.size()), &written, flags)
              : BCryptDecrypt(keyHandle, data, static_cast<ULONG>(input.size()), nullptr, chain.data(), 16,
                              output.data(), static_cast<ULONG>(output.size()), &written, flags);
  EXPECT_EQ(status, 0);
  BCryptDestroyKey(keyHandle);
  // Cuts the spare room down to the bytes CNG reported, which after a padded decryption are fewer
  // than the input.
  output.resize(written);
  return output;
}

std::array<unsigned char, 16> ReferenceMd5(const std::vector<unsigned char>& data) {
  const Algorithm md5(BCRYPT_MD5_ALGORITHM);
  BCRYPT_HASH_HANDLE hash = nullptr;
  EXPECT_EQ(BCryptCreateHash(md5.Get(), &hash, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(BCryptHashData(hash, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()), 0), 0);
  std::array<unsigned char, 16> digest{};
  EXPECT_EQ(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0), 0);
  BCryptDestroyHash(hash);
  return digest;
}

}  // namespace qel::test
