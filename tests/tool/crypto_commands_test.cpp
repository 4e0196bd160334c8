// qel md5, qel encrypt and qel decrypt as a person runs them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>
#include <vector>
#include <string>

#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/md5.h"
#include "qel/io/process/program_exec.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using qel::testing::RunTool;

constexpr const char* kIvHex = "000102030405060708090a0b0c0d0e0f";
constexpr std::array<std::uint8_t, 16> kIv{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr const char* kKeyText = "a key of 32 bytes for AES-256!!!\n";

class CryptoCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { Write("key.txt", kKeyText); }

  std::string PathOf(const std::string& name) const { return (m_dir.Path() / name).string(); }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(PathOf(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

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
  const auto result = RunTool({"md5", PathOf("one.txt"), PathOf("missing"), PathOf("two.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "900150983CD24FB0D6963F7D28E17F72  " + PathOf("one.txt") + "\n" +
                            "D41D8CD98F00B204E9800998ECF8427E  " + PathOf("two.txt") + "\n");
  EXPECT_EQ(result.err, "qel md5: " + PathOf("missing") + ": No such file or directory\n");
  EXPECT_EQ(RunTool({"md5", PathOf("one.txt")}).status, 0);
}

// Standard input for "-" and for no operand; a missing file, a folder and a
// file without permission each get the system's own reason.
TEST_F(CryptoCommandsTest, Md5ReadsStandardInputAndNamesEachFailure) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"md5"}, {"md5", "-"}}) {
    const auto result = RunTool(arguments, "abc");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "900150983CD24FB0D6963F7D28E17F72  -\n");
  }
  Write("locked", "secret");
  fs::permissions(PathOf("locked"), fs::perms::none);
  struct {
    std::string file;
    std::string reason;
  } cases[] = {{PathOf("missing"), "No such file or directory"}, {m_dir.Path().string(), "Is a directory"}};
  std::vector<std::string> arguments{"md5"};
  std::string expected;
  for (const auto& each : cases) {
    arguments.push_back(each.file);
    expected += "qel md5: " + each.file + ": " + each.reason + "\n";
  }
  // The superuser reads any file: the permission case means something only
  // for other users.
  if (geteuid() != 0) {
    arguments.push_back(PathOf("locked"));
    expected += "qel md5: " + PathOf("locked") + ": Permission denied\n";
  }
  const auto result = RunTool(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, expected);
}

// What qel md5 prints, md5sum -c accepts, names that need escaping
// included, and qel md5 -c checks md5sum's own lines with md5sum's output
// and status.
TEST_F(CryptoCommandsTest, Md5OutputAndCheckAgreeWithMd5sum) {
  const std::vector<std::string> names{"plain", "back\\slash", "line\nbreak", "carriage\rreturn", "blank name"};
  std::vector<std::string> arguments{"md5"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    Write(names[i], std::string(i * 1000, 'x'));
    arguments.push_back(names[i]);
  }
  const auto sums = qel::testing::RunTool(arguments, {}, {}, m_dir.Path());
  ASSERT_EQ(sums.status, 0) << sums.err;
  EXPECT_NE(sums.out.find("  plain\n"), std::string::npos) << sums.out;
  EXPECT_NE(sums.out.find("\n\\"), std::string::npos) << "escaped lines start with a backslash:\n" << sums.out;
  Write("qel.md5", sums.out);
  const std::string check = "cd '" + m_dir.Path().string() + "' && md5sum -c qel.md5 > md5sum.out 2>&1";
  EXPECT_EQ(std::system(check.c_str()), 0) << Read("md5sum.out");

  // md5sum's own list, with a damaged file, a missing one, a bad line.
  const std::string list = "cd '" + m_dir.Path().string() + "' && md5sum plain 'back\\slash' > md5sum.list";
  ASSERT_EQ(std::system(list.c_str()), 0);
  Write("plain", "changed");
  Write("md5sum.list", Read("md5sum.list") + "d41d8cd98f00b204e9800998ecf8427e  gone\nnot a digest line\n");
  const auto checked = qel::testing::RunTool({"md5", "-c", "md5sum.list"}, {}, {}, m_dir.Path());
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "plain: FAILED\nback\\slash: OK\ngone: FAILED open or read\n");
  EXPECT_EQ(checked.err,
            "qel md5: gone: No such file or directory\n"
            "qel md5: WARNING: 1 line is improperly formatted\n"
            "qel md5: WARNING: 1 listed file could not be read\n"
            "qel md5: WARNING: 1 computed checksum did NOT match\n");
  const auto quiet = qel::testing::RunTool({"md5", "-c", "--quiet", "--ignore-missing", "md5sum.list"}, {}, {},
                                           m_dir.Path());
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "plain: FAILED\n");
  const auto status = RunTool({"md5", "--check", "--status", "-"}, sums.out, {});
  EXPECT_EQ(status.status, 1) << "the names are relative to the test's folder, not the tool's";
  EXPECT_EQ(status.out, "");
  const auto good = qel::testing::RunTool({"md5", "-c", "qel.md5"}, {}, {}, m_dir.Path());
  EXPECT_EQ(good.status, 1) << "plain changed since";
  EXPECT_NE(good.out.find("\\line\\nbreak: OK\n"), std::string::npos) << good.out;
  const auto none = RunTool({"md5", "-c"}, "no digests here\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "qel md5: standard input: no properly formatted MD5 checksum lines found\n");
}

// Runs the tool through the shell with standard output on /dev/full; the
// exit status and what it wrote on standard error.
std::pair<int, std::string> RunToFullDevice(const std::string& arguments, const std::string& folder) {
  const std::string errors = folder + "/stderr.txt";
  const std::string command = std::string("'") + QEL_TOOL_PATH + "' " + arguments + " > /dev/full 2> '" + errors + "'";
  const int status = std::system(command.c_str());
  std::ifstream in(errors);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

TEST_F(CryptoCommandsTest, AFullOutputIsAWriteError) {
  const std::string encrypt = "encrypt --key-file '" + PathOf("key.txt") + "' --iv " + kIvHex + " /dev/null";
  for (const std::string& arguments : {std::string("md5 /dev/null"), std::string("info"), std::string("--help"),
                                       std::string("md5 --help"), std::string("--version"), encrypt}) {
    SCOPED_TRACE(arguments);
    const auto [status, errors] = RunToFullDevice(arguments, m_dir.Path().string());
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find(": write error: No space left on device\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("write error", errors.find("write error") + 1), std::string::npos) << "reported twice";
  }
}

TEST_F(CryptoCommandsTest, EncryptAndDecryptFilesAndStandardStreams) {
  std::mt19937 random(7);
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
  EXPECT_TRUE(decrypted.out == plain);

  // A decrypted file is its owner's alone.
  ASSERT_EQ(RunTool({"decrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf("secret.bin"),
                     PathOf("back.bin")}).status, 0);
  EXPECT_TRUE(Read("back.bin") == plain);
  const auto permissions = fs::status(PathOf("back.bin")).permissions();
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

TEST_F(CryptoCommandsTest, RefusalsKeepTheOutputAndNeverShowTheKey) {
  Write("secret.bin", Encrypted("attack at dawn"));
  Write("out.txt", "untouched");
  const std::string wrongKey = "not the right key, of 33 bytes!!\n";
  Write("wrong.txt", wrongKey);
  const auto wrong = RunTool({"decrypt", "--key-file", PathOf("wrong.txt"), "--iv", kIvHex, PathOf("secret.bin"),
                              PathOf("out.txt")});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.err.find("cannot decrypt"), std::string::npos) << wrong.err;
  EXPECT_EQ(Read("out.txt"), "untouched");

  const std::string shortKey = "too short a key";
  Write("short.txt", shortKey);
  const auto unsuitable = RunTool({"encrypt", "--key-file", PathOf("short.txt"), "--iv", kIvHex, PathOf("secret.bin")});
  EXPECT_EQ(unsuitable.status, 1);
  EXPECT_NE(unsuitable.err.find("17, 25 or 33"), std::string::npos) << unsuitable.err;

  for (const auto& result : {wrong, unsuitable}) {
    EXPECT_EQ(result.err.find("right key"), std::string::npos);
    EXPECT_EQ(result.err.find(shortKey), std::string::npos);
  }

  struct Usage {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Usage usages[] = {
      {{"encrypt", "--key-file", PathOf("key.txt"), PathOf("secret.bin")}, "--iv is required"},
      {{"encrypt", "--key-file", PathOf("key.txt"), "--iv", "00112233", PathOf("secret.bin")}, "--iv: needs 32"},
      {{"decrypt", "--iv", kIvHex, PathOf("secret.bin")}, "exactly one of --key-file, --key-env, --raw-key-file and"},
      {{"decrypt", "--key-file", PathOf("key.txt"), "--key-env", "X", "--iv", kIvHex}, "exactly one of --key-file"},
      {{"decrypt", "--key-file", PathOf("key.txt"), "--key-hex-file", "X", "--iv", kIvHex}, "exactly one of --key-file"},
  };
  for (const Usage& usage : usages) {
    const auto result = RunTool(usage.arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_NE(result.err.find(usage.message), std::string::npos) << result.err;
  }
}

// Data larger than the tool's pieces, through files and pipes, and the
// three forms of key, which openssl -K users know as raw bytes or hex.
TEST_F(CryptoCommandsTest, StreamsLargeDataWithRawHexAndTextKeys) {
  std::mt19937 random(3);
  std::string plain(3 * 256 * 1024 + 77, '\0');
  for (char& c : plain) c = static_cast<char>(random());
  Write("plain.bin", plain);
  const std::string key = std::string(kKeyText, 32);
  Write("key.raw", key);
  std::string hex;
  for (const unsigned char c : key) {
    constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  Write("key.hex", hex + "\n");
  const std::string expected = Encrypted(plain);
  for (const char* option : {"--key-file", "--raw-key-file", "--key-hex-file"}) {
    SCOPED_TRACE(option);
    const std::string keyFile = std::string(option) == "--key-file" ? "key.txt"
                                : std::string(option) == "--raw-key-file" ? "key.raw" : "key.hex";
    const auto encrypted = RunTool({"encrypt", option, PathOf(keyFile), "--iv", kIvHex}, plain);
    ASSERT_EQ(encrypted.status, 0) << encrypted.err;
    EXPECT_TRUE(encrypted.out == expected);
    ASSERT_EQ(RunTool({"decrypt", option, PathOf(keyFile), "--iv", kIvHex, "-", PathOf("back.bin")}, expected).status,
              0);
    EXPECT_TRUE(Read("back.bin") == plain);
  }
  Write("short.raw", key.substr(0, 20));
  const auto shortRaw = RunTool({"encrypt", "--raw-key-file", PathOf("short.raw"), "--iv", kIvHex, "-"}, "x");
  EXPECT_EQ(shortRaw.status, 1);
  EXPECT_NE(shortRaw.err.find("the raw key is 20 bytes long; it must be 16, 24 or 32"), std::string::npos);
  Write("bad.hex", hex.substr(0, 31) + "g\n");
  const auto badHex = RunTool({"encrypt", "--key-hex-file", PathOf("bad.hex"), "--iv", kIvHex, "-"}, "x");
  EXPECT_EQ(badHex.status, 1);
  EXPECT_NE(badHex.err.find("32, 48 or 64 hexadecimal digits"), std::string::npos) << badHex.err;
  EXPECT_EQ(badHex.err.find(hex.substr(0, 8)), std::string::npos) << "no key material in messages";
}

// A refused decryption leaves no plaintext behind, not even in part: the
// output is written aside and takes the target's place only on success.
TEST_F(CryptoCommandsTest, ARefusedDecryptionLeavesNoPartialPlaintext) {
  std::string plain(600 * 1024, 'p');
  std::string cipher = Encrypted(plain);
  cipher.back() = static_cast<char>(cipher.back() ^ 1);  // the padding no longer checks out
  Write("damaged.bin", cipher);
  Write("cut.bin", Encrypted(plain).substr(0, 300 * 1024 + 5));
  for (const char* input : {"damaged.bin", "cut.bin"}) {
    SCOPED_TRACE(input);
    const auto refused = RunTool({"decrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf(input),
                                  PathOf("new.txt")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("cannot decrypt"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(PathOf("new.txt")));
  }
  for (const auto& entry : fs::directory_iterator(m_dir.Path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".qel-")) << entry.path();
}

// Ended by a signal while it writes a file, the tool leaves none of the new
// file behind and the old one as it was. The input is a pipe held open with
// nothing in it, so the tool waits in a read when the signal comes.
TEST_F(CryptoCommandsTest, ASignalLeavesNoPartOfTheNewFile) {
  const char* script =
      "cd \"$2\" && mkfifo pipe && exec 3<>pipe || exit 99\n"
      "\"$1\" \"$3\" --key-file key.txt --iv $4 pipe out.bin & tool=$!\n"
      "i=0; while [ $i -lt 1000 ] && ! ls -A | grep -q '^[.]qel-'; do sleep 0.01; i=$((i+1)); done\n"
      "ls -A | grep -q '^[.]qel-' || echo 'no new file made'\n"
      "kill -TERM $tool; wait $tool; echo \"tool: $?\"\n";
  for (const char* command : {"encrypt", "decrypt"}) {
    SCOPED_TRACE(command);
    Write("out.bin", "old");
    fs::remove(PathOf("pipe"));
    qel::IO::ProgramExecOptions options;
    options.timeLimit = std::chrono::seconds(60);
    const auto run = qel::IO::ProgramExec(
        "/bin/sh", {"-c", script, "sh", QEL_TOOL_PATH, m_dir.Path().c_str(), command, kIvHex}, options);
    EXPECT_EQ(std::string(run.output.data(), run.output.size()), "tool: 143\n");
    EXPECT_EQ(Read("out.bin"), "old");
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".qel-")) << entry.path();
  }
}

// Errors name the file and the system's reason, never a C++ library's text.
TEST_F(CryptoCommandsTest, FilesThatCannotBeReadOrWrittenAreNamed) {
  const std::string folder = m_dir.Path().string();
  const struct {
    std::vector<std::string> operands;
    std::string message;
  } cases[] = {
      {{folder}, "qel encrypt: " + folder + ": Is a directory\n"},
      {{PathOf("missing")}, "qel encrypt: " + PathOf("missing") + ": No such file or directory\n"},
      {{PathOf("key.txt"), folder}, "qel encrypt: " + folder + ": Is a directory\n"},
      {{PathOf("key.txt"), PathOf("no/such/folder")}, "qel encrypt: " + PathOf("no/such/folder") +
                                                          ": No such file or directory\n"},
  };
  for (const auto& each : cases) {
    std::vector<std::string> arguments{"encrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex};
    arguments.insert(arguments.end(), each.operands.begin(), each.operands.end());
    const auto result = RunTool(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, each.message);
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
