// qel md5, qel encrypt and qel decrypt as a person runs them.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

  // Names are UTF-8, as the tool takes them on every system.
  fs::path FilePath(const std::string& name) const {
    return m_dir.Path() / std::u8string(name.begin(), name.end());
  }
  std::string PathOf(const std::string& name) const {
    const std::u8string path = FilePath(name).u8string();
    return {path.begin(), path.end()};
  }
  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(FilePath(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(FilePath(name), std::ios::binary);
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
  const auto result = RunTool({"md5", PathOf("one.txt"), PathOf("missing"), PathOf("two.txt")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "900150983cd24fb0d6963f7d28e17f72  " + PathOf("one.txt") + "\n" +
                            "d41d8cd98f00b204e9800998ecf8427e  " + PathOf("two.txt") + "\n");
  EXPECT_EQ(result.err, "qel md5: " + PathOf("missing") + ": No such file or directory\n");
  EXPECT_EQ(RunTool({"md5", PathOf("one.txt")}).status, 0);
}

// What md5 prints, md5 -c reads back: full paths, with Windows' backslashes
// too, which separate folders there and are printed as they are.
TEST_F(CryptoCommandsTest, Md5CheckReadsBackWhatMd5Prints) {
  Write("one.txt", "abc");
  Write("two words.txt", "");
  const auto sums = RunTool({"md5", PathOf("one.txt"), PathOf("two words.txt")});
  ASSERT_EQ(sums.status, 0) << sums.err;
  EXPECT_EQ(sums.out.front(), '9') << "no escaped line for a plain path:\n" << sums.out;
  Write("list", sums.out);
  const auto checked = RunTool({"md5", "-c", PathOf("list")});
  EXPECT_EQ(checked.status, 0) << checked.err;
  EXPECT_EQ(checked.out, PathOf("one.txt") + ": OK\n" + PathOf("two words.txt") + ": OK\n");
}

// A list may name files in bytes that are no UTF-8 (made on Linux under
// Latin-1, say): on Linux they are a name like any other, on Windows they
// spell none; either way that line fails and the others are checked.
TEST_F(CryptoCommandsTest, Md5CheckOfANameThatIsNoUtf8FailsThatLineOnly) {
  Write("one.txt", "abc");
  Write("list", "d41d8cd98f00b204e9800998ecf8427e  caf\xE9.txt\n900150983cd24fb0d6963f7d28e17f72  " +
                    PathOf("one.txt") + "\n");
  const auto checked = RunTool({"md5", "-c", PathOf("list")});
  EXPECT_EQ(checked.status, 1);
  EXPECT_EQ(checked.out, "caf\xE9.txt: FAILED open or read\n" + PathOf("one.txt") + ": OK\n");
#if defined(_WIN32)
  const std::string reason = std::strerror(EILSEQ);  // the runtime's text, as the tool's
#else
  const std::string reason = "No such file or directory";
#endif
  EXPECT_EQ(checked.err, "qel md5: caf\xE9.txt: " + reason + "\nqel md5: WARNING: 1 listed file could not be read\n");
}

// Standard input for "-" and for no operand; a missing file, a folder and a
// file without permission each get the system's own reason.
TEST_F(CryptoCommandsTest, Md5ReadsStandardInputAndNamesEachFailure) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"md5"}, {"md5", "-"}}) {
    const auto result = RunTool(arguments, "abc");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "900150983cd24fb0d6963f7d28e17f72  -\n");
  }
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
#if !defined(_WIN32)
  // The superuser reads any file: the permission case means something only
  // for other users. (Windows has no such bits.)
  Write("locked", "secret");
  fs::permissions(PathOf("locked"), fs::perms::none);
  if (geteuid() != 0) {
    arguments.push_back(PathOf("locked"));
    expected += "qel md5: " + PathOf("locked") + ": Permission denied\n";
  }
#endif
  const auto result = RunTool(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, expected);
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

  ASSERT_EQ(RunTool({"decrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf("secret.bin"),
                     PathOf("back.bin")}).status, 0);
  EXPECT_TRUE(Read("back.bin") == plain);
#if !defined(_WIN32)
  // A decrypted file is its owner's alone.
  const auto permissions = fs::status(PathOf("back.bin")).permissions();
  EXPECT_EQ(permissions & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif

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
  EXPECT_EQ(wrong.err, "qel decrypt: cannot decrypt '" + PathOf("secret.bin") +
                           "': the key or the initialisation vector is wrong, or the data is damaged or not whole "
                           "16-byte blocks\n");
  EXPECT_EQ(Read("out.txt"), "untouched");
  const auto wrongFromInput = RunTool({"decrypt", "--key-file", PathOf("wrong.txt"), "--iv", kIvHex},
                                      Read("secret.bin"));
  EXPECT_EQ(wrongFromInput.status, 1);
  EXPECT_NE(wrongFromInput.err.find("cannot decrypt standard input: the key"), std::string::npos)
      << wrongFromInput.err;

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

// The null device is written directly, as no file can take its place
// (Windows' NUL has no file status: it was taken for a new file, and the
// rename over it failed with "Input/output error").
TEST_F(CryptoCommandsTest, TheNullDeviceIsAnOutputLikeAPipe) {
#if defined(_WIN32)
  const std::vector<std::string> devices = {"NUL", "nul", PathOf("NUL")};
#else
  const std::vector<std::string> devices = {"/dev/null"};
#endif
  Write("plain.txt", "attack at dawn");
  Write("secret.bin", Encrypted("attack at dawn"));
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    for (const char* command : {"encrypt", "decrypt"}) {
      const auto run = RunTool({command, "--key-file", PathOf("key.txt"), "--iv", kIvHex,
                                PathOf(std::string(command) == "encrypt" ? "plain.txt" : "secret.bin"), device});
      EXPECT_EQ(run.status, 0) << command;
      EXPECT_EQ(run.err, "") << command;
    }
    const auto md5 = RunTool({"md5", device});
    EXPECT_EQ(md5.out, "d41d8cd98f00b204e9800998ecf8427e  " + device + "\n");
  }
  for (const auto& entry : fs::directory_iterator(m_dir.Path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".qel-")) << entry.path();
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

// Names beyond ASCII (and, on Windows, beyond the ANSI code page: the tool
// takes its arguments in UTF-16 there) are opened, made and printed as
// given; an empty file makes the round trip too.
TEST_F(CryptoCommandsTest, NamesBeyondAsciiAreReadAndWrittenAsGiven) {
  const std::string plain = "caf\xC3\xA9 \xE7\x82\xB9\xE4\xBA\x91 \xD0\xB4\xD0\xB0.txt";  // café 点云 да
  const std::string cipher = "\xE2\x82\xAC \xCE\xB1\xCE\xB2.enc";                            // € αβ
  const std::string back = "\xF0\x9F\x98\x80 back.txt";                                         // 😀
  for (const std::string& content : {std::string("attack at dawn\n"), std::string()}) {
    SCOPED_TRACE(content.size());
    Write(plain, content);
    const auto md5 = RunTool({"md5", PathOf(plain)});
    ASSERT_EQ(md5.status, 0) << md5.err;
    EXPECT_EQ(md5.out, (content.empty() ? "d41d8cd98f00b204e9800998ecf8427e  " : "02f9de7e6fa68c59732c066a5a5c76c2  ") +
                           PathOf(plain) + "\n");
    ASSERT_EQ(RunTool({"encrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf(plain), PathOf(cipher)})
                  .status,
              0);
    EXPECT_EQ(Read(cipher), Encrypted(content));
    const auto decrypted =
        RunTool({"decrypt", "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf(cipher), PathOf(back)});
    ASSERT_EQ(decrypted.status, 0) << decrypted.err;
    EXPECT_EQ(Read(back), content);
  }
  const auto missing = RunTool({"md5", PathOf("\xE7\x82\xB9 missing")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "qel md5: " + PathOf("\xE7\x82\xB9 missing") + ": No such file or directory\n");
}

#if !defined(_WIN32)
// Linux: a full device, signals, permission bits and the shell's redirections.

// Runs the tool through the shell with standard output on /dev/full; the
// exit status and what it wrote on standard error.
std::pair<int, std::string> RunToFullDevice(const std::string& arguments) {
  const std::string command = std::string("'") + QEL_TOOL_PATH + "' " + arguments + " > /dev/full";
  const qel::testing::ChildRun run = qel::testing::RunChild("/bin/sh", {"-c", command});
  return {run.status, run.err};
}

TEST_F(CryptoCommandsTest, AFullOutputIsAWriteError) {
  const std::string encrypt = "encrypt --key-file '" + PathOf("key.txt") + "' --iv " + kIvHex + " /dev/null";
  for (const std::string& arguments : {std::string("md5 /dev/null"), std::string("info"), std::string("--help"),
                                       std::string("md5 --help"), std::string("--version"), encrypt}) {
    SCOPED_TRACE(arguments);
    const auto [status, errors] = RunToFullDevice(arguments);
    EXPECT_EQ(status, 1);
    EXPECT_NE(errors.find(": write error: No space left on device\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("write error", errors.find("write error") + 1), std::string::npos) << "reported twice";
  }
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
      "kill -$5 $tool; wait $tool; echo \"tool: $?\"\n";
  const struct {
    const char* command;
    const char* signal;
    const char* status;  // as the shell reports the signal
  } cases[] = {{"encrypt", "TERM", "143"}, {"decrypt", "TERM", "143"}, {"encrypt", "HUP", "129"},
               {"decrypt", "HUP", "129"}};
  for (const auto& [command, signal, status] : cases) {
    SCOPED_TRACE(std::string(command) + " " + signal);
    Write("out.bin", "old");
    fs::remove(PathOf("pipe"));
    qel::IO::ProgramExecOptions options;
    options.timeLimit = std::chrono::seconds(60);
    const auto run = qel::IO::ProgramExec(
        "/bin/sh", {"-c", script, "sh", QEL_TOOL_PATH, m_dir.Path().c_str(), command, kIvHex, signal}, options);
    EXPECT_EQ(std::string(run.output.data(), run.output.size()), std::string("tool: ") + status + "\n");
    EXPECT_EQ(Read("out.bin"), "old");
    for (const auto& entry : fs::directory_iterator(m_dir.Path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".qel-")) << entry.path();
  }
}

// A replaced file keeps its permissions; a plaintext keeps only the owner's
// part of them, and its owner can read and write it.
TEST_F(CryptoCommandsTest, AReplacedFileKeepsItsPermissions) {
  Write("plain", "text");
  Write("secret", Encrypted("text"));
  using fs::perms;
  const struct {
    const char* command;
    const char* input;
    perms before;
    perms after;
  } cases[] = {
      {"encrypt", "plain", perms(0604), perms(0604)},
      {"encrypt", "plain", perms(0755), perms(0755)},
      {"decrypt", "secret", perms(0644), perms(0600)},
      {"decrypt", "secret", perms(0750), perms(0700)},
      {"decrypt", "secret", perms(0444), perms(0600)},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(std::string(each.command) + " over " + std::to_string(static_cast<int>(each.before)));
    Write("out", "old");
    fs::permissions(PathOf("out"), each.before);
    const auto result = RunTool({each.command, "--key-file", PathOf("key.txt"), "--iv", kIvHex, PathOf(each.input),
                                 PathOf("out")});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fs::status(PathOf("out")).permissions(), each.after);
    fs::remove(PathOf("out"));
  }
}

// Every command names standard input so in its messages, as the standard
// tools do; here it is a folder, which cannot be read.
TEST_F(CryptoCommandsTest, StandardInputIsNamedSoInEveryMessage) {
  const std::string key = " --key-file '" + PathOf("key.txt") + "' --iv " + kIvHex;
  const struct {
    std::string name;
    std::string options;
  } cases[] = {{"md5", ""}, {"md5", " -c"}, {"encrypt", key}, {"decrypt", key}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name + each.options);
    const std::string line =
        std::string("'") + QEL_TOOL_PATH + "' " + each.name + each.options + " - < '" + m_dir.Path().string() + "'";
    const qel::testing::ChildRun run = qel::testing::RunChild("/bin/sh", {"-c", line});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err, "qel " + each.name + ": standard input: Is a directory\n");
  }
}

#endif

}  // namespace
