#include "qel/crypto/aes_cbc.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qel/crypto/aes_engine_internal.h"
#include "qel/crypto/reference_crypto_test_support.h"

namespace {

using qel::Crypto::DecryptCBC;
using qel::Crypto::EncryptCBC;
using qel::Crypto::Detail::AesEngineKind;
using Bytes = std::vector<std::uint8_t>;
using Key = qel::Vector<std::uint8_t>;
using Iv = std::array<std::uint8_t, 16>;

// Takes two digits per byte, so "2b7e" gives 0x2b, 0x7e. An odd last digit is ignored, and
// std::stoi throws if a pair does not start with a number.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

Key ToKey(const Bytes& bytes) { return Key(bytes.begin(), bytes.end()); }
Bytes ToBytes(const qel::Vector<std::uint8_t>& bytes) { return Bytes(bytes.begin(), bytes.end()); }

// The system's reference CBC, with or without PKCS#7 padding.
Bytes ReferenceCbc(bool encrypt, const Key& key, const Iv& iv, const Bytes& input, bool padding = true) {
  return qel::test::ReferenceAesCbc(encrypt, key, iv, input, padding);
}

// Every test runs once per block-cipher engine; the hardware one is skipped
// on processors without the AES instructions.
class AesCbcTest : public testing::TestWithParam<AesEngineKind> {
 protected:
  // Skipping here keeps the test body from running, which would otherwise exercise whichever
  // engine was already selected.
  void SetUp() override {
    if (!qel::Crypto::Detail::UseAesEngine(GetParam())) GTEST_SKIP() << "no AES instructions on this processor";
  }
  // Runs after a skipped test too, where it just selects the preferred engine again.
  void TearDown() override { (void)qel::Crypto::Detail::UseAesEngine(qel::Crypto::Detail::PreferredAesEngine()); }
};

// NIST SP 800-38A, F.2.1, F.2.3 and F.2.5: four blocks under CBC. Our
// ciphertext carries a fifth block, the padding, after the published ones.
TEST_P(AesCbcTest, MatchesNistExamplesForEveryKeySize) {
  const Bytes plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  Iv iv;
  for (std::size_t i = 0; i < iv.size(); ++i) iv[i] = static_cast<std::uint8_t>(i);
  struct Example {
    const char* key;
    const char* cipher;
  };
  const Example examples[] = {
      {"2b7e151628aed2a6abf7158809cf4f3c",
       "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
       "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
      {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
       "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
       "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
      {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
       "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
       "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
  };
  for (const Example& example : examples) {
    SCOPED_TRACE(example.key);
    const Key key = ToKey(FromHex(example.key));
    const Bytes cipher = ToBytes(EncryptCBC(plain, key, iv));
    // 64 bytes need no filling up, so a whole padding block follows: 16 * (64 / 16 + 1) = 80.
    // Stopping here on a mismatch also protects the 64-byte range taken below.
    ASSERT_EQ(cipher.size(), plain.size() + 16);
    EXPECT_EQ(Bytes(cipher.begin(), cipher.begin() + 64), FromHex(example.cipher));
    EXPECT_EQ(ToBytes(DecryptCBC(cipher, key, iv)), plain);
  }
}

// Random keys of the three sizes, random IVs and every length from 0 to
// 4,096 bytes, then a few lengths past the 16 KiB pieces decryption works
// in: our ciphertext is OpenSSL's, and we decrypt OpenSSL's back.
TEST_P(AesCbcTest, AgreesWithTheReferenceOnRandomInput) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::size_t keySizes[] = {16, 24, 32};
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 4096; ++length) lengths.push_back(length);
  for (std::size_t length : {16367, 16368, 16383, 16384, 16385, 32768, 100003}) lengths.push_back(length);
  for (std::size_t length : lengths) {
    Key key(keySizes[length % 3]);
    for (auto& b : key) b = static_cast<std::uint8_t>(byte(random));
    Iv iv;
    for (auto& b : iv) b = static_cast<std::uint8_t>(byte(random));
    Bytes plain(length);
    for (auto& b : plain) b = static_cast<std::uint8_t>(byte(random));

    const Bytes ours = ToBytes(EncryptCBC(plain, key, iv));
    const Bytes theirs = ReferenceCbc(true, key, iv, plain);
    ASSERT_EQ(ours, theirs) << "encrypting " << length << " bytes with a " << key.size() << "-byte key";
    ASSERT_EQ(ToBytes(DecryptCBC(theirs, key, iv)), plain)
        << "decrypting " << length << " bytes with a " << key.size() << "-byte key";
  }
}

TEST_P(AesCbcTest, RefusesBadKeysAndLengths) {
  const Iv iv{};
  // 32 bytes is a valid length for both operations, so in the first loop only the key can cause
  // the refusal.
  const Bytes someData(32, 0x5a);
  for (std::size_t size : {0, 1, 15, 17, 20, 31, 33, 64}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(EncryptCBC(someData, Key(size, 7), iv).empty());
    EXPECT_TRUE(DecryptCBC(someData, Key(size, 7), iv).empty());
  }
  const Key key(16, 7);
  for (std::size_t length : {0, 1, 15, 17, 31}) {
    SCOPED_TRACE(length);
    EXPECT_TRUE(DecryptCBC(Bytes(length, 0x5a), key, iv).empty());
  }
  // Lengths beyond the 32-bit limit are refused before a byte is read: the
  // views below are longer than the buffer behind them.
  const std::uint8_t small[16] = {};
  constexpr std::size_t kLimit = std::size_t{std::numeric_limits<std::uint32_t>::max()} + 1;
  // The smallest length encryption refuses: its padding block would bring the ciphertext to
  // exactly 2^32 bytes.
  EXPECT_TRUE(EncryptCBC(qel::Collection::Span<const std::uint8_t>(small, kLimit - 16), key, iv).empty());
  // 2^32 is a multiple of 16, so the block-size check lets it through and only the length limit
  // can refuse it.
  EXPECT_TRUE(DecryptCBC(qel::Collection::Span<const std::uint8_t>(small, kLimit), key, iv).empty());
}

// Plaintexts written without padding, then decrypted: the last byte decides.
TEST_P(AesCbcTest, ChecksThePaddingOfTheLastBlock) {
  const Key key = ToKey(FromHex("000102030405060708090a0b0c0d0e0f1011121314151617"));
  const Iv iv{9, 8, 7, 6, 5, 4, 3, 2, 1};
  struct Case {
    const char* lastBlock;
    bool accepted;
    std::size_t kept;  // bytes of the last block in the result
  };
  const Case cases[] = {
      {"aaaaaaaaaaaaaaaaaaaaaaaa04040404", true, 12},
      {"aaaaaaaaaaaaaaaaaaaaaa0404040404", true, 12},  // a byte like the padding before it stays
      {"10101010101010101010101010101010", true, 0},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa01", true, 15},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa00", true, 16},  // 0: no padding, all kept
      {"aaaaaaaaaaaaaaaaaaaaaaaa05040404", false, 0},  // first padding byte differs
      {"aaaaaaaaaaaaaaaaaaaaaaaa04040304", false, 0},
      {"0f101010101010101010101010101010", false, 0},
      {"11111111111111111111111111111111", false, 0},  // 17
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaff", false, 0},
  };
  const Bytes firstBlock(16, 0x33);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastBlock);
    Bytes plain = firstBlock;
    const Bytes last = FromHex(c.lastBlock);
    plain.insert(plain.end(), last.begin(), last.end());
    const Bytes cipher = ReferenceCbc(true, key, iv, plain, false);
    const Bytes result = ToBytes(DecryptCBC(cipher, key, iv));
    if (c.accepted) {
      EXPECT_EQ(result, Bytes(plain.begin(), plain.begin() + 16 + static_cast<std::ptrdiff_t>(c.kept)));
    } else {
      EXPECT_TRUE(result.empty());
    }
  }
  // A single block ending in 0 comes back whole.
  const Bytes single = FromHex("0102030405060708090a0b0c0d0e0f00");
  EXPECT_EQ(ToBytes(DecryptCBC(ReferenceCbc(true, key, iv, single, false), key, iv)), single);
}

INSTANTIATE_TEST_SUITE_P(Engines, AesCbcTest, testing::Values(AesEngineKind::Portable, AesEngineKind::Hardware),
                         [](const testing::TestParamInfo<AesEngineKind>& engine) {
                           // The returned text becomes part of the test name, so it must be unique
                           // and hold only letters, digits or underscores.
                           return engine.param == AesEngineKind::Portable ? "Portable" : "Hardware";
                         });

TEST(GetKeyFromStringTest, DropsTheLastCharacterOfTextsOneLongerThanAKey) {
  struct Case {
    std::size_t length;
    std::size_t keyLength;
  };
  // A text of exactly a key's length, such as 16, is refused as well; the extra character is
  // required.
  const Case cases[] = {{0, 0}, {16, 0}, {17, 16}, {18, 0}, {24, 0}, {25, 24}, {32, 0}, {33, 32}, {34, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    qel::String text;
    // Neighbouring characters differ, so a key taken from the wrong offset would not match.
    for (std::size_t i = 0; i < c.length; ++i) text.push_back(static_cast<char>('A' + i % 26));
    if (!text.empty()) text.back() = '\n';
    const qel::Vector<std::uint8_t> key = qel::Crypto::GetKeyFromString(text);
    ASSERT_EQ(key.size(), c.keyLength);
    // Compares only the key's length, one less than the text, which leaves out the newline. For
    // refused lengths the range is empty and the size check above does the work.
    EXPECT_TRUE(std::equal(key.begin(), key.end(), text.begin()));
  }
}

}  // namespace
