// qel md5, qel encrypt and qel decrypt as a person runs them.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/md5.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using qel::testing::RunTool;

// The same initialisation vector twice: as text for the command line and as bytes for the library
// call in Encrypted. The two must stay equal.
constexpr const char* kIvHex = "000102030405060708090a0b0c0d0e0f";
constexpr std::array<std::uint8_t, 16> kIv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// 32 characters and the newline make 33, one of the lengths the tool names as acceptable. The
// newline is part of the text, in the file and in the environment alike.
constexpr const char* kKeyText = "a key of 32 bytes for AES-256!!!\n";

class CryptoCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { Write("key.txt", kKeyText); }

  std::string PathOf(const std::string& name) const { return (m_dir.Path() / name).string(); }
  // The stream is a temporary, so the file is flushed and closed when the statement ends and a
  // tool started next sees all of it. Binary mode keeps the bytes as given.
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(PathOf(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Encrypts through the library directly with the fixture's key text and vector, giving the tests
  // a result to hold the tool's output against, or a ciphertext to hand to it.
  static std::string Encrypted(const std::string& plain) {
    const qel::String text(kKeyText);
    const qel::Vector<std::uint8_t> cipher = qel::Crypto::EncryptCBC(
        {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()}, qel::Crypto::GetKeyFromString(text), kIv);
    return {cipher.begin(), cipher.end()};
  }

  qel::testing::TemporaryDirectory m_dir;
};

TEST_F(CryptoCommandsTest, Md5PrintsALinePerFileAndFailsForUnreadableOnes) {
  Write("one.txt", "abc");
  Write("two.txt", "");
  // The missing file stands between two readable ones: the digest of the last shows that the run
  // goes on after the failure, while the status still reports it.
  const auto result = RunTool({"md5", PathOf("one.txt"), PathOf("missing"), PathOf("two.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "900150983CD24FB0D6963F7D28E17F72  " + PathOf("one.txt") + "\n" +
                            "D41D8CD98F00B204E9800998ECF8427E  " + PathOf("two.txt") + "\n");
  EXPECT_NE(result.err.find("qel md5: cannot read '" + PathOf("missing") + "'"), std::string::npos) << result.err;
  EXPECT_EQ(RunTool({"md5", PathOf("one.txt")}).status, 0);
}

TEST_F(CryptoCommandsTest, EncryptAndDecryptFilesAndStandardStreams) {
  // The fixed seed produces the same bytes in every run, so a failure can be repeated.
  std::mt19937 random(7);
  // 70000 bytes are exactly 4375 AES blocks of 16, and more than the 65536 bytes RunTool reads at
  // a time, so collecting the decrypted output takes several reads.
  std::string plain(70000, '\0');
  for (char& c : plain) c = static_cast<char>(random());
  Write("plain.bin", plain);

  const auto encrypted = RunTool({"encrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf("plain.bin"),
                                  PathOf("secret.bin")});
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_EQ(Read("secret.bin"), Encrypted(plain));

  // From standard input to standard output, the key text in the environment.
  const auto decrypted =
      RunTool({"decrypt", "--key-env", "QEL_TEST_KEY", "--iv", kIvHex}, Read("secret.bin"), {std::string("QEL_TEST_KEY=") + kKeyText});
  ASSERT_EQ(decrypted.status, 0) << decrypted.err;
  // Compared inside EXPECT_TRUE so that a mismatch does not print 70000 bytes of binary data.
  EXPECT_TRUE(decrypted.out == plain);

  // A decrypted file is its owner's alone.
  ASSERT_EQ(RunTool({"decrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf("secret.bin"),
                     PathOf("back.bin")}).status, 0);
  EXPECT_TRUE(Read("back.bin") == plain);
  const auto permissions = fs::status(PathOf("back.bin")).permissions();
  // Only the group and other bits are examined; what the owner may do is left open.
  EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // Empty data survives the round trip: its ciphertext is one block, and
  // decrypting it gives nothing, successfully.
  Write("empty.bin", "");
  ASSERT_EQ(RunTool({"encrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf("empty.bin"), PathOf("e.bin")}).status, 0);
  EXPECT_EQ(Read("e.bin").size(), 16U);
  const auto emptyBack = RunTool({"decrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf("e.bin")});
  EXPECT_EQ(emptyBack.status, 0) << emptyBack.err;
  EXPECT_TRUE(emptyBack.out.empty());
}

// Operations that fail end with status 1, and mistakes on the command line with status 2.
TEST_F(CryptoCommandsTest, RefusalsKeepTheOutputAndNeverShowTheKey) {
  Write("secret.bin", Encrypted("attack at dawn"));
  Write("out.txt", "untouched");
  // Also 33 characters with its newline, so its length is acceptable and the failure comes from
  // the decryption.
  const std::string wrongKey = "not the right key, of 33 bytes!!\n";
  Write("wrong.txt", wrongKey);
  const auto wrong = RunTool({"decrypt", "--key-file", PathOf("wrong.txt"), "--iv", kIvHex, PathOf("secret.bin"),
                              PathOf("out.txt")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("cannot decrypt"), std::string::npos) << wrong.err;
  // The output file existed before the run, so a tool that opened it for writing before decrypting
  // would have emptied it.
  EXPECT_EQ(Read("out.txt"), "untouched");

  // 15 characters, which is none of the three lengths the message lists.
  const std::string shortKey = "too short a key";
  Write("short.txt", shortKey);
  const auto unsuitable = RunTool({"encrypt", "--key-file", PathOf("short.txt"), "--iv", kIvHex, PathOf("secret.bin")});
  EXPECT_EQ(unsuitable.status, 1);
  EXPECT_NE(unsuitable.err.find("17, 25 or 33"), std::string::npos) << unsuitable.err;

  for (const auto& result : {wrong, unsuitable}) {
    // A fragment of the wrong key is searched for, so quoting only part of it in the error text is
    // caught too.
    EXPECT_EQ(result.err.find("right key"), std::string::npos);
    EXPECT_EQ(result.err.find(shortKey), std::string::npos);
  }

  struct Usage {
    std::vector<std::string> arguments;
    const char* message;
  };
  // In order: no vector, a vector of 4 bytes where 16 are needed, no key source, and two key
  // sources at once. Each message must contain the text beside its arguments.
  const Usage usages[] = {
      {{"encrypt", "--key-file", PathOf("key.txt"), PathOf("secret.bin")}, "--iv"},
      {{"encrypt", "--key-file", PathOf("key.txt"), "--iv", "00112233", PathOf("secret.bin")}, "--iv"},
      {{"decrypt", "--iv", kIvHex, PathOf("secret.bin")}, "exactly one of --key-file and --key-env"},
      {{"decrypt", "--key-file", PathOf("key.txt"), "--key-env", "X", "--iv", kIvHex}, "exactly one of"},
  };
  for (const Usage& usage : usages) {
    const auto result = RunTool(usage.arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(usage.message), std::string::npos) << result.err;
  }
}

}  // namespace
