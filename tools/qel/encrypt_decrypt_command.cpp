// qel encrypt and qel decrypt: AES-CBC of a file or of standard input, to a
// file or to standard output, streamed in pieces: memory stays the same for
// any size.
//
// The key comes from a file or an environment variable, never from the
// command line, where every user of the machine can read it in the process
// list; it is never printed. The initialisation vector is given in
// hexadecimal, as it is not secret but must be the same for both directions.
#include <CLI/App.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include "command.h"
#include "ending_signals.h"
#include "file_io.h"
#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/aes_cbc_stream.h"

namespace {

// The largest key file: key text is at most 33 bytes and hexadecimal 64
// digits and a line end; a longer file is refused without reading it all.
constexpr std::size_t kMaxKeyFileSize = 4096;
// Read and written at a time: large enough that the system calls cost
// nothing beside the cipher, small enough to stay in the processor's cache.
constexpr std::size_t kPieceSize = 256 * 1024;

// Zeroes key material and plaintext before its memory is released; the
// volatile writes are not dropped as dead stores.
template <class Container>
void Wipe(Container& bytes) {
  volatile auto* data = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends the bytes that `hex` spells to `bytes`; false for an odd count
// or a character that is no hexadecimal digit.
template <class Bytes>
bool AppendHex(std::string_view hex, Bytes& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

std::optional<std::array<std::uint8_t, 16>> ParseIv(std::string_view hex) {
  qel::Vector<std::uint8_t> bytes;
  if (hex.size() != 32 || !AppendHex(hex, bytes)) return std::nullopt;
  std::array<std::uint8_t, 16> iv{};
  std::copy(bytes.begin(), bytes.end(), iv.begin());
  return iv;
}

// How the key is given.
enum class KeyForm {
  Text,  // 17, 25 or 33 bytes whose last one is dropped (qel::Crypto::GetKeyFromString)
  Raw,   // exactly the 16, 24 or 32 key bytes
  Hex,   // 32, 48 or 64 hexadecimal digits, blanks and a line end around them ignored
};

// The key from the source given; on failure a message that never holds key
// material in `error`.
qel::Vector<std::uint8_t> KeyFrom(KeyForm form, const qel::String& content, std::string& error) {
  qel::Vector<std::uint8_t> key;
  switch (form) {
    case KeyForm::Text:
      key = qel::Crypto::GetKeyFromString(content);
      if (key.empty())
        error = "the key text is " + std::to_string(content.size()) +
                " bytes long; it must be 17, 25 or 33: a 16-, 24- or 32-byte key and one more character "
                "(the newline that ends a key file, say), which is ignored";
      break;
    case KeyForm::Raw:
      if (content.size() == 16 || content.size() == 24 || content.size() == 32)
        key.assign(content.begin(), content.end());
      else
        error = "the raw key is " + std::to_string(content.size()) + " bytes long; it must be 16, 24 or 32";
      break;
    case KeyForm::Hex: {
      const std::string_view blanks = " \t\r\n";
      std::string_view digits(content.data(), content.size());
      digits.remove_prefix(std::min(digits.size(), digits.find_first_not_of(blanks)));
      digits.remove_suffix(digits.size() - std::min(digits.size(), digits.find_last_not_of(blanks) + 1));
      key.reserve(32);
      if ((digits.size() != 32 && digits.size() != 48 && digits.size() != 64) || !AppendHex(digits, key)) {
        Wipe(key);
        key.clear();
        error = "the key file must hold 32, 48 or 64 hexadecimal digits (a 16-, 24- or 32-byte key)";
      }
      break;
    }
  }
  return key;
}

class CipherCommand final : public qel::tool::Command {
 public:
  explicit CipherCommand(bool encrypt) : m_encrypt(encrypt) {}

  void Define(CLI::App& command) override {
    command.add_option("--key-file", m_keyText, "read the key text from FILE (17, 25 or 33 bytes, the last ignored)")
        ->type_name("FILE");
    command.add_option("--key-env", m_keyVariable, "read the key text from the environment variable NAME")
        ->type_name("NAME");
    command.add_option("--raw-key-file", m_keyRaw, "read the key from FILE: exactly its 16, 24 or 32 bytes")
        ->type_name("FILE");
    command
        .add_option("--key-hex-file", m_keyHex,
                    "read the key from FILE in hexadecimal: 32, 48 or 64 digits, as openssl -K takes it")
        ->type_name("FILE");
    command.add_option("--iv", m_iv, "the initialisation vector: 32 hexadecimal digits")
        ->type_name("HEX")
        ->required()
        ->check(CLI::Validator(
            [](const std::string& value) {
              return ParseIv(value) ? std::string() : std::string("needs 32 hexadecimal digits");
            },
            /*validator_desc=*/""));
    command.add_option("INPUT", m_input, "the file to read; '-' or none: standard input");
    command.add_option("OUTPUT", m_output, "the file to write; '-' or none: standard output");
  }

  int Run(qel::tool::Context& context) override;

 private:
  // The key from the one source given; on failure the exit status to end with.
  std::optional<int> ReadKey(const qel::tool::Context& context, qel::Vector<std::uint8_t>& key) const;
  // Streams the input through `cipher` to the output.
  template <class Cipher>
  int Stream(qel::tool::Context& context, Cipher& cipher) const;

  bool m_encrypt;
  std::optional<std::string> m_keyText;
  std::optional<std::string> m_keyVariable;
  std::optional<std::string> m_keyRaw;
  std::optional<std::string> m_keyHex;
  std::string m_iv;
  std::string m_input = "-";
  std::string m_output = "-";
};

std::optional<int> CipherCommand::ReadKey(const qel::tool::Context& context, qel::Vector<std::uint8_t>& key) const {
  const int sources = m_keyText.has_value() + m_keyVariable.has_value() + m_keyRaw.has_value() + m_keyHex.has_value();
  if (sources != 1)
    return context.UsageFail("give the key with exactly one of --key-file, --key-env, --raw-key-file and --key-hex-file");
  qel::String content;
  if (m_keyVariable) {
    const char* value = std::getenv(m_keyVariable->c_str());
    if (value == nullptr) return context.Fail("the environment variable '" + *m_keyVariable + "' is not set");
    content = value;
  } else {
    const std::string& file = m_keyText ? *m_keyText : m_keyRaw ? *m_keyRaw : *m_keyHex;
    int error = 0;
    std::optional<qel::tool::InputFile> in = qel::tool::InputFile::Open(file, error);
    if (!in) return context.FailWithFile(qel::tool::InputName(file), error);
    content.resize(kMaxKeyFileSize + 1);
    const std::ptrdiff_t got = in->Read(content.data(), content.size());
    if (got < 0) {
      Wipe(content);
      return context.FailWithFile(qel::tool::InputName(file), in->Error());
    }
    content.resize(static_cast<std::size_t>(got));
  }
  const KeyForm form = m_keyRaw ? KeyForm::Raw : m_keyHex ? KeyForm::Hex : KeyForm::Text;
  std::string error;
  key = KeyFrom(form, content, error);
  Wipe(content);
  if (key.empty()) return context.Fail(error);
  return std::nullopt;
}

template <class Cipher>
int CipherCommand::Stream(qel::tool::Context& context, Cipher& cipher) const {
  int error = 0;
  std::optional<qel::tool::InputFile> in = qel::tool::InputFile::Open(m_input, error);
  if (!in) return context.FailWithFile(qel::tool::InputName(m_input), error);
  const bool toStandardOutput = m_output == "-";
  qel::tool::ReplacementFile file;
  // Interrupted, the run ends as the signal asks, without leaving the part
  // of the new file made so far behind. The signals are caught before the
  // file's folder is made, and a signal caught meanwhile waits until its
  // name is known.
  struct MadeFolder {
    std::mutex lock;
    std::filesystem::path path;
  } made;
  std::optional<qel::tool::EndingSignals> signals;
  if (!toStandardOutput) {
    signals.emplace([&made](int signal) {
      const std::lock_guard known(made.lock);
      std::error_code ignored;
      if (!made.path.empty()) std::filesystem::remove_all(made.path, ignored);
      qel::tool::EndingSignals::EndProcess(signal);
    });
    // A plaintext is for its owner only: the file is private before any of
    // it is written.
    const std::lock_guard naming(made.lock);
    if (!file.Create(qel::tool::OperandPath(m_output), /*ownerOnly=*/!m_encrypt, error)) return context.FailWithFile(m_output, error);
    made.path = file.Folder();
  }

  qel::Vector<std::uint8_t> piece(kPieceSize);
  qel::Vector<std::uint8_t> result;
  result.reserve(kPieceSize + 16);
  // Both buffers held plaintext in one direction or the other: zeroed
  // however the run ends (growing a vector to its capacity zeroes the rest).
  struct WipeOnExit {
    qel::Vector<std::uint8_t>& piece;
    qel::Vector<std::uint8_t>& result;
    ~WipeOnExit() {
      result.resize(result.capacity());
      Wipe(piece);
      Wipe(result);
    }
  } wipe{piece, result};

  auto write = [&]() -> int {
    if (result.empty()) return 0;
    if (toStandardOutput) {
      errno = 0;
      if (context.Out().write(reinterpret_cast<const char*>(result.data()), static_cast<std::streamsize>(result.size())))
        return 0;
      return context.FailToWriteOutput(errno);
    }
    if (!file.Write(result.data(), result.size(), error)) return context.FailWithFile(m_output, error);
    return 0;
  };

  while (true) {
    const std::ptrdiff_t got = in->Read(piece.data(), piece.size());
    if (got < 0) return context.FailWithFile(qel::tool::InputName(m_input), in->Error());
    if (got == 0) break;
    result.clear();
    (void)cipher.Update(qel::Collection::Span<const std::uint8_t>(piece.data(), static_cast<std::size_t>(got)),
                        result);
    if (const int status = write(); status != 0) return status;
  }
  result.clear();
  if (!cipher.Finish(result)) {
    if (toStandardOutput) context.Out().flush();
    return context.Fail("cannot decrypt " + (m_input == "-" ? qel::tool::InputName(m_input) : "'" + m_input + "'") +
                        ": the key or the initialisation vector is wrong, or the data is damaged or not whole "
                        "16-byte blocks" +
                        (toStandardOutput ? "; the plaintext written so far is not to be used" : ""));
  }
  if (const int status = write(); status != 0) return status;
  if (!toStandardOutput && !file.Commit(error)) return context.FailWithFile(m_output, error);
  return qel::tool::kExitSuccess;
}

int CipherCommand::Run(qel::tool::Context& context) {
  qel::Vector<std::uint8_t> key;
  if (const std::optional<int> failed = ReadKey(context, key)) return *failed;
  const std::array<std::uint8_t, 16> iv = *ParseIv(m_iv);
  int status = qel::tool::kExitFailure;
  if (m_encrypt) {
    qel::Crypto::CBCEncryptor encryptor(key, iv);
    Wipe(key);
    status = Stream(context, encryptor);
  } else {
    qel::Crypto::CBCDecryptor decryptor(key, iv);
    Wipe(key);
    status = Stream(context, decryptor);
  }
  return status;
}

constexpr std::string_view kCipherDetails =
    "INPUT and OUTPUT default to standard input and output; '-' names them too. Any size is streamed in "
    "constant memory. An OUTPUT file is written under another name beside it and takes its place only "
    "when everything succeeded, so a failure or an interruption (SIGINT, SIGTERM, SIGHUP) leaves an existing OUTPUT "
    "as it was and no part of the new one; a decrypted file is "
    "readable by its owner only. On standard output the result goes out as it is made: when decryption is "
    "refused at the end, what came out is not to be used (the exit status is then 1).\n"
    "The key is 16, 24 or 32 bytes (AES-128, -192, -256), from a file or an environment variable, never "
    "from the command line, where other users of the machine can read it; it is never printed. Key text "
    "(--key-file, --key-env) is the key followed by one character that is ignored, such as the newline "
    "ending a key file.\n"
    "CBC has no integrity check: a damaged or altered file may decrypt without an error. A wrong key or "
    "initialisation vector is almost always refused, by the padding of the last block.";

const qel::tool::Registration encryptRegistration{{
    .name = "encrypt",
    .summary = "encrypt a file with AES-CBC and PKCS#7 padding",
    .details = kCipherDetails,
    .make = [] { return std::make_unique<CipherCommand>(true); },
}};

const qel::tool::Registration decryptRegistration{{
    .name = "decrypt",
    .summary = "decrypt a file made by 'qel encrypt' with the same key and initialisation vector",
    .details = kCipherDetails,
    .make = [] { return std::make_unique<CipherCommand>(false); },
}};

}  // namespace
