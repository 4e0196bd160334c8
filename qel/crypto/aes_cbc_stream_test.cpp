/*
 * Checks that AES-CBC data fed in pieces comes out byte for byte as the one-shot functions give
 * it, and that bad keys, bad ciphertexts and finished streams are refused. RunPieces drives either
 * stream class; ExpectOneShotBytes uses it to compare both directions with EncryptCBC and the
 * plaintext. The one-shot functions run the same stream classes over a single piece, so agreement
 * here shows only that cutting changes nothing; aes_cbc_test.cpp compares the bytes with NIST and
 * reference results.
 */
#include "qel/crypto/aes_cbc_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/aes_engine_internal.h"

namespace {

using qel::Crypto::CBCDecryptor;
using qel::Crypto::CBCEncryptor;
using qel::Crypto::Detail::AesEngineKind;
using Bytes = qel::Vector<std::uint8_t>;
using Iv = std::array<std::uint8_t, 16>;
using Span = qel::Collection::Span<const std::uint8_t>;

Bytes RandomBytes(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

const Iv kIv{0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};

// Feeds `input` to `stream` cut at `cuts` (increasing offsets), then
// finishes it. Returns everything it gave, and whether Finish accepted.
// Along the way, checks that the stream never holds back more than the
// rule allows: encryption less than a block, decryption 1 to 16 bytes.
template <class Stream>
std::pair<Bytes, bool> RunPieces(Stream& stream, const Bytes& input, const std::vector<std::size_t>& cuts) {
  constexpr bool kDecrypting = std::is_same_v<Stream, CBCDecryptor>;
  Bytes output;
  std::size_t from = 0;
  // The input size ends the list, so the last piece reaches the end; a cut already there makes
  // that piece empty.
  std::vector<std::size_t> ends(cuts);
  ends.push_back(input.size());
  for (const std::size_t end : ends) {
    EXPECT_TRUE(stream.Update(Span(input.data() + from, end - from), output));
    // Update only appends, so this is all bytes fed minus all bytes given, not the figure for one
    // piece.
    const std::size_t held = end - output.size();
    if (kDecrypting) {
      // Decrypting, 16 bytes fed leave 16 held and 17 leave 1. Zero needs its own case: end - 1
      // would wrap and give 16.
      EXPECT_EQ(held, end == 0 ? 0 : (end - 1) % 16 + 1) << "after " << end << " bytes";
    } else {
      EXPECT_EQ(held, end % 16) << "after " << end << " bytes";
    }
    from = end;
  }
  const bool finished = stream.Finish(output);
  return {output, finished};
}

class CBCStreamTest : public testing::TestWithParam<AesEngineKind> {
 protected:
  // The engine choice outlives the test, so TearDown puts the preferred one back.
  void SetUp() override {
    if (!qel::Crypto::Detail::UseAesEngine(GetParam())) GTEST_SKIP() << "no AES instructions on this processor";
  }
  void TearDown() override { (void)qel::Crypto::Detail::UseAesEngine(qel::Crypto::Detail::PreferredAesEngine()); }

  // Both directions give the one-shot bytes when the data is cut at `cuts`.
  static void ExpectOneShotBytes(const Bytes& key, const Bytes& plain, const std::vector<std::size_t>& cuts) {
    const Bytes cipher = qel::Crypto::EncryptCBC(plain, key, kIv);
    CBCEncryptor encryptor(key, kIv);
    const auto [encrypted, encryptFinished] = RunPieces(encryptor, plain, cuts);
    EXPECT_TRUE(encryptFinished);
    EXPECT_TRUE(encrypted == cipher);

    CBCDecryptor decryptor(key, kIv);
    const auto [decrypted, decryptFinished] = RunPieces(decryptor, cipher, cuts);
    EXPECT_TRUE(decryptFinished);
    EXPECT_TRUE(decrypted == plain);
  }
};

TEST_P(CBCStreamTest, EverySplitOfTheInputGivesTheOneShotBytes) {
  for (const std::size_t keySize : {16u, 24u, 32u}) {
    const Bytes key = RandomBytes(keySize, static_cast<std::uint32_t>(keySize));
    for (std::size_t size = 0; size <= 70; ++size) {
      const Bytes plain = RandomBytes(size, static_cast<std::uint32_t>(size));
      // The ciphertext is longer than the plaintext: cut both anywhere in
      // the longer of the two, each where it still has bytes.
      for (std::size_t cut = 0; cut <= size + 16; ++cut) {
        SCOPED_TRACE(testing::Message() << "key " << keySize << ", " << size << " bytes, cut at " << cut);
        ExpectOneShotBytes(key, plain, {std::min(cut, size)});
        // The call above cuts the ciphertext no further than the plaintext's size. This second run
        // reaches the rest: 5 bytes of plaintext make 16 of ciphertext, and cuts 6 to 16 are tried
        // only here.
        const Bytes cipher = qel::Crypto::EncryptCBC(plain, key, kIv);
        CBCDecryptor decryptor(key, kIv);
        const auto [decrypted, finished] = RunPieces(decryptor, cipher, {std::min(cut, cipher.size())});
        EXPECT_TRUE(finished);
        EXPECT_TRUE(decrypted == plain);
      }
    }
  }
}

TEST_P(CBCStreamTest, ManyAndRandomPiecesGiveTheOneShotBytes) {
  const Bytes key = RandomBytes(32, 5);
  // A table of cuts that go through waiting bytes in every way: single
  // bytes, empty pieces, a block and a byte, pieces longer than the
  // streams' internal 16 KiB steps.
  const Bytes plain = RandomBytes(40000, 9);
  // Repeated offsets make empty pieces. In the third table 15 bytes wait, then each 16-byte piece
  // completes one block with its first byte and leaves 15 waiting again.
  const std::vector<std::vector<std::size_t>> tables{
      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
      {0, 0, 16, 16, 32, 33, 33, 49},
      {15, 31, 47, 20000, 39999},
      {16 * 1024, 16 * 1024 + 1, 32 * 1024 + 17},
  };
  for (const auto& cuts : tables) ExpectOneShotBytes(key, plain, cuts);

  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < plain.size();) {
      // Even rounds take short steps, odd ones long steps that can pass 16 KiB only in sum; a step
      // of 0 repeats a cut. The check below drops an offset past the end, which RunPieces would
      // read beyond the buffer.
      at += std::uniform_int_distribution<std::size_t>(0, round % 2 == 0 ? 40 : 5000)(random);
      if (at < plain.size()) cuts.push_back(at);
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << cuts.size() << " cuts");
    ExpectOneShotBytes(key, plain, cuts);
  }
}

TEST_P(CBCStreamTest, FinishRefusesWhatDecryptCBCRefusesAndAddsNothing) {
  const Bytes key = RandomBytes(16, 1);
  const Bytes plain = RandomBytes(100, 2);
  const Bytes cipher = qel::Crypto::EncryptCBC(plain, key, kIv);
  Bytes wrongKey = key;
  // About 2 wrong keys in 256 would still pass, by a last byte of 0 or 1, so this case rests on
  // the fixed seeds.
  wrongKey[0] ^= 1;
  Bytes badPadding = cipher;
  // 100 bytes pad to 112 with twelve bytes of 12. Byte 95 ends the block before the last and is
  // XORed into plaintext byte 111, turning 12 into 140, above 16.
  badPadding[badPadding.size() - 17] ^= 0x80;  // flips the top bit of the last plaintext byte

  const struct {
    const char* what;
    Bytes key;
    Bytes input;
  } kCases[] = {
      {"nothing at all", key, {}},
      {"cut short by a byte", key, Bytes(cipher.begin(), cipher.end() - 1)},
      {"a byte too many", key, [&] { Bytes longer = cipher; longer.push_back(0); return longer; }()},
      {"the wrong key", wrongKey, cipher},
      {"padding above 16", key, badPadding},
  };
  for (const auto& each : kCases) {
    SCOPED_TRACE(each.what);
    ASSERT_TRUE(qel::Crypto::DecryptCBC(each.input, each.key, kIv).empty());
    CBCDecryptor decryptor(each.key, kIv);
    Bytes output;
    ASSERT_TRUE(decryptor.Update(each.input, output));
    // Update has already given the earlier blocks, 96 bytes for a 112-byte input, so the check is
    // for no growth rather than for an empty output.
    const std::size_t given = output.size();
    EXPECT_FALSE(decryptor.Finish(output));
    EXPECT_EQ(output.size(), given) << "a refusing Finish appends nothing";
    // Finish gives up the state before it judges the padding, so a refusal also ends the stream.
    EXPECT_FALSE(decryptor.IsValid());
  }
}

TEST_P(CBCStreamTest, AnUnsuitableKeyOrAFinishedStreamRefusesEveryCall) {
  const Bytes data = RandomBytes(40, 3);
  for (const std::size_t keySize : {0u, 15u, 20u, 33u}) {
    CBCEncryptor encryptor(RandomBytes(keySize, 4), kIv);
    CBCDecryptor decryptor(RandomBytes(keySize, 4), kIv);
    Bytes output;
    EXPECT_FALSE(encryptor.IsValid());
    EXPECT_FALSE(encryptor.Update(data, output));
    EXPECT_FALSE(encryptor.Finish(output));
    EXPECT_FALSE(decryptor.IsValid());
    EXPECT_FALSE(decryptor.Update(data, output));
    EXPECT_FALSE(decryptor.Finish(output));
    EXPECT_TRUE(output.empty());
  }

  const Bytes key = RandomBytes(24, 6);
  CBCEncryptor encryptor(key, kIv);
  Bytes cipher;
  ASSERT_TRUE(encryptor.Update(data, cipher));
  ASSERT_TRUE(encryptor.Finish(cipher));
  EXPECT_FALSE(encryptor.IsValid());
  EXPECT_FALSE(encryptor.Update(data, cipher));
  EXPECT_FALSE(encryptor.Finish(cipher));
  // 40 bytes pad to 48; the refused calls above added nothing.
  EXPECT_EQ(cipher.size(), 48u);

  // A moved-from stream refuses; the one it moved to goes on.
  CBCDecryptor first(key, kIv);
  Bytes plain;
  // Of 20 bytes, 16 are decrypted and 4 wait. These and the chaining value must move along: the
  // other 28 bytes then release one block, and Finish gives the last 8 bytes.
  ASSERT_TRUE(first.Update(Span(cipher.data(), 20), plain));
  CBCDecryptor second(std::move(first));
  EXPECT_FALSE(first.IsValid());  // NOLINT(bugprone-use-after-move): the state of a moved-from stream is specified
  ASSERT_TRUE(second.Update(Span(cipher.data() + 20, cipher.size() - 20), plain));
  ASSERT_TRUE(second.Finish(plain));
  EXPECT_TRUE(plain == data);
}

INSTANTIATE_TEST_SUITE_P(Engines, CBCStreamTest, testing::Values(AesEngineKind::Portable, AesEngineKind::Hardware),
                         [](const testing::TestParamInfo<AesEngineKind>& engine) {
                           return engine.param == AesEngineKind::Portable ? "Portable" : "Hardware";
                         });

}  // namespace
