#include "qel/crypto/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "qel/crypto/reference_crypto_test_support.h"
#include "qel/io/text/path_conversion.h"
#include "tests/support/open_handles.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::Crypto::MD5;
using qel::Crypto::MD5FromFile;

// Two digits per byte, so a leading zero is kept: 0x0a gives "0A". `pair` has room for both digits
// and the zero byte snprintf adds.
std::string Hex(const unsigned char* bytes, std::size_t count) {
  std::string text;
  char pair[3];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

// The lambda takes unsigned char because std::toupper is undefined for negative values other than
// EOF, which a plain char may hold.
std::string Upper(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// The fixed seed makes every run hash the same bytes, so a failing length can be reproduced.
std::vector<unsigned char> RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(count);
  for (auto& b : bytes) b = static_cast<unsigned char>(random());
  return bytes;
}

using TempDir = qel::testing::TemporaryDirectory;

// The stream closes when the function returns, so callers can open the file straight afterwards. A
// failed ASSERT leaves only this helper, not the test that called it.
void WriteFile(const fs::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good());
}

TEST(Md5Test, GivesTheDigestsOfRfc1321) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto* data = reinterpret_cast<const unsigned char*>(c.input.data());
    unsigned char digest[16];
    MD5(data, c.input.size(), digest);
    EXPECT_EQ(Hex(digest, 16), Upper(c.digest));
    // One byte more than the text form needs, so that a write past the terminator would change the
    // 'x' at index 33.
    char hex[34];
    std::fill(std::begin(hex), std::end(hex), 'x');
    MD5(data, c.input.size(), hex);
    EXPECT_EQ(std::string(hex), Upper(c.digest));  // upper case, ended by a zero byte at 32
    EXPECT_EQ(hex[33], 'x') << "the text form writes 33 bytes only";
  }
}

// Every length across the padding's boundaries (55, 56, 64, ...) and a few
// large ones, against the system's reference.
TEST(Md5Test, AgreesWithTheReferenceForEveryLengthAcrossBlockBoundaries) {
  const std::vector<unsigned char> data = RandomBytes(70000, 1);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  for (std::size_t length : {1023, 1024, 1025, 4096, 65535, 65536, 70000}) lengths.push_back(length);
  for (std::size_t length : lengths) {
    const std::vector<unsigned char> prefix(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    unsigned char digest[16];
    MD5(prefix.data(), prefix.size(), digest);
    ASSERT_EQ(Hex(digest, 16), Hex(qel::test::ReferenceMd5(prefix).data(), 16)) << length << " bytes";
  }
}

// Every way of cutting the data into two or three pieces gives the digest of
// the whole, and Finish leaves the object ready for the next digest.
TEST(Md5DigestTest, PiecesGiveTheDigestOfTheWhole) {
  const std::vector<unsigned char> data = RandomBytes(200, 2);
  qel::Crypto::MD5Digest md5;
  for (std::size_t size : {0, 1, 55, 56, 63, 64, 65, 127, 128, 200}) {
    char whole[33];
    MD5(data.data(), size, whole);
    for (std::size_t first = 0; first <= size; ++first) {
      for (std::size_t second = first; second <= size; second += 7) {
        md5.Update(data.data(), first);
        md5.Update(data.data() + first, second - first);
        md5.Update(data.data() + second, size - second);
        char pieces[33];
        md5.Finish(pieces);
        ASSERT_STREQ(pieces, whole) << size << " bytes cut at " << first << " and " << second;
      }
    }
  }
}

TEST(Md5FromFileTest, FileDigestEqualsTheDigestOfItsContent) {
  TempDir dir;
  // Empty, around the block size, around the read piece (128 KiB) and
  // multiples of 1024 and 64.
  for (std::size_t size : {0, 1, 63, 64, 65, 1024, 3 * 1024, 131071, 131072, 131073, 262144 + 64, 300001}) {
    SCOPED_TRACE(size);
    // Seeding with the size gives each file its own content. Size 131073 leaves a single byte
    // beyond one full read piece, so the digest must carry on across reads.
    const std::vector<unsigned char> content = RandomBytes(size, static_cast<unsigned>(size));
    const fs::path path = dir.Path() / ("file" + std::to_string(size));
    WriteFile(path, content);
    unsigned char expected[16];
    MD5(content.data(), content.size(), expected);

    unsigned char digest[16] = {};
    ASSERT_EQ(MD5FromFile(path, digest), 0);
    EXPECT_EQ(Hex(digest, 16), Hex(expected, 16));
    char hex[33] = {};
    ASSERT_EQ(MD5FromFile(path, hex), 0);
    EXPECT_EQ(std::string(hex), Hex(expected, 16));
  }
}

TEST(Md5FromFileTest, FailsWithoutTouchingTheOutputForMissingFilesAndFolders) {
  TempDir dir;
  for (const fs::path& path : {dir.Path() / "missing", dir.Path()}) {
    SCOPED_TRACE(path.string());
    char hex[33];
    std::fill(std::begin(hex), std::end(hex), 'x');
    EXPECT_EQ(MD5FromFile(path, hex), -1);
    EXPECT_TRUE(std::all_of(std::begin(hex), std::end(hex), [](char c) { return c == 'x'; }));
  }
  // Only the missing file is tried here: for a folder the open can succeed and the read fail, and
  // the byte form then still writes a digest. The text form above writes only on success.
  unsigned char digest[16];
  std::fill(std::begin(digest), std::end(digest), 0xab);
  EXPECT_EQ(MD5FromFile(dir.Path() / "missing", digest), -1);
  EXPECT_TRUE(std::all_of(std::begin(digest), std::end(digest), [](unsigned char c) { return c == 0xab; }));
}

// The file is closed on every path: success, a read error (a folder) and a
// failed open leave the process with the descriptors (handles) it had.
TEST(Md5FromFileTest, LeavesNoFileOpen) {
  TempDir dir;
  WriteFile(dir.Path() / "file", RandomBytes(3000, 3));
  const auto openDescriptors = qel::testing::OpenHandleCount;
  const auto before = openDescriptors();
  unsigned char digest[16];
  for (int i = 0; i < 100; ++i) {
    ASSERT_EQ(MD5FromFile(dir.Path() / "file", digest), 0);
    ASSERT_EQ(MD5FromFile(dir.Path(), digest), -1);
    ASSERT_EQ(MD5FromFile(dir.Path() / "missing", digest), -1);
  }
  EXPECT_EQ(openDescriptors(), before);
}

// The UTF-16 forms name the same file as its UTF-8 path, beyond the basic
// plane too; text no path can hold is a file that cannot be opened.
TEST(Md5FromFileTest, TakesUtf16Paths) {
  TempDir dir;
  const fs::path path = dir.Path() / u8"donn\u00e9es-\U0001F600.bin";
  WriteFile(path, RandomBytes(5000, 5));
  char expected[33] = {};
  ASSERT_EQ(MD5FromFile(path, expected), 0);

  const qel::WString folder = qel::IO::FsPathToWide(dir.Path() / "donn");
  std::wstring utf16(folder.begin(), folder.end());
  utf16 += static_cast<wchar_t>(0x00E9);
  utf16 += L"es-";
  utf16 += {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};  // U+1F600 as its surrogate pair
  utf16 += L".bin";
  char hex[33] = {};
  ASSERT_EQ(MD5FromFile(utf16.c_str(), hex), 0);
  EXPECT_STREQ(hex, expected);
  unsigned char digest[16];
  ASSERT_EQ(MD5FromFile(utf16.c_str(), digest), 0);
  EXPECT_EQ(Hex(digest, 16), std::string(expected));

  // Only a 32-bit wchar_t holds a unit above U+10FFFF; on Windows every
  // UTF-16 text is a path.
  if constexpr (sizeof(wchar_t) == 4) {
    const wchar_t impossible[] = {L'/', static_cast<wchar_t>(0x110000), L'\0'};
    std::fill(std::begin(hex), std::end(hex), 'x');
    EXPECT_EQ(MD5FromFile(impossible, hex), -1);
    EXPECT_TRUE(std::all_of(std::begin(hex), std::end(hex), [](char c) { return c == 'x'; }));
  }
  EXPECT_EQ(MD5FromFile(static_cast<const wchar_t*>(nullptr), hex), -1);
}

}  // namespace
