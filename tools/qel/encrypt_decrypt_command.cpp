// qel encrypt and qel decrypt: AES-CBC of a file or of standard input, to a
// file or to standard output.
//
// The key text comes from a file or an environment variable, never from the
// command line, where every user of the machine can read it in the process
// list; it is never printed. The initialisation vector is given in
// hexadecimal, as it is not secret but must be the same for both directions.
#include <CLI/App.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "qel/crypto/aes_cbc.h"

namespace {


// Key text is at most 33 bytes; a longer key file is refused without
// reading it all.
constexpr std::size_t kMaxKeyFileSize = 4096;

// Zeroes key material before its memory is released; the volatile writes
// are not dropped as dead stores.
template <class Container>
void Wipe(Container& bytes) {
  volatile auto* data = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) data[i] = 0;
}

std::optional<std::array<std::uint8_t, 16>> ParseIv(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  std::array<std::uint8_t, 16> iv{};
  for (std::size_t i = 0; i < 32; ++i) {
    const char c = hex[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return std::nullopt;
    iv[i / 2] = static_cast<std::uint8_t>(iv[i / 2] << 4 | digit);
  }
  return iv;
}

// Reads all of `name` ("-" or nothing: standard input) into `bytes`.
bool ReadAll(const std::string& name, std::string& bytes) {
  if (name == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The key from --key-file or --key-env (exactly one is given); on failure a message (that never
// holds the key text) in `error`.
qel::Vector<std::uint8_t> ReadKey(const std::optional<std::string>& file, const std::optional<std::string>& variable,
                                  std::string& error) {
  qel::String text;
  if (file) {
    std::ifstream in(*file, std::ios::binary);
    if (!in) {
      error = "cannot read the key file '" + *file + "'";
      return {};
    }
    text.resize(kMaxKeyFileSize + 1);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    const char* value = std::getenv(variable->c_str());
    if (value == nullptr) {
      error = "the environment variable '" + *variable + "' is not set";
      return {};
    }
    text = value;
  }
  qel::Vector<std::uint8_t> key = qel::Crypto::GetKeyFromString(text);
  const std::size_t length = text.size();
  Wipe(text);
  if (key.empty()) {
    error = "the key text is " + std::to_string(length) +
            " bytes long; it must be 17, 25 or 33: a 16-, 24- or 32-byte key and one more character "
            "(the newline that ends a key file, say), which is ignored";
  }
  return key;
}

class CipherCommand final : public qel::tool::Command {
 public:
  explicit CipherCommand(bool encrypt) : m_encrypt(encrypt) {}

  void Define(CLI::App& command) override {
    command.add_option("--key-file", m_keyFile, "read the key text from FILE (its whole content)")->type_name("FILE");
    command.add_option("--key-env", m_keyVariable, "read the key text from the environment variable NAME")
        ->type_name("NAME");
    command.add_option("--iv", m_iv, "the initialisation vector: 32 hexadecimal digits")->type_name("HEX");
    command.add_option("INPUT", m_input, "the file to read; '-' or none: standard input");
    command.add_option("OUTPUT", m_output, "the file to write; '-' or none: standard output");
  }

  int Run(qel::tool::Context& context) override;

 private:
  bool m_encrypt;
  std::optional<std::string> m_keyFile;
  std::optional<std::string> m_keyVariable;
  std::string m_iv;
  std::string m_input = "-";
  std::string m_output = "-";
};

int CipherCommand::Run(qel::tool::Context& context) {
  const bool encrypt = m_encrypt;
  const std::optional<std::array<std::uint8_t, 16>> iv = ParseIv(m_iv);
  if (!iv) return context.UsageFail("--iv needs the initialisation vector as 32 hexadecimal digits");
  if (m_keyFile.has_value() == m_keyVariable.has_value()) {
    return context.UsageFail("give the key text with exactly one of --key-file and --key-env");
  }
  std::string error;
  qel::Vector<std::uint8_t> key = ReadKey(m_keyFile, m_keyVariable, error);
  if (key.empty()) return context.Fail(error);

  const std::string& input = m_input;
  const std::string& output = m_output;
  std::string data;
  if (!ReadAll(input, data)) {
    Wipe(key);
    return context.Fail("cannot read '" + input + "'");
  }
  const qel::Collection::Span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                                        data.size());
  qel::Vector<std::uint8_t> result =
      encrypt ? qel::Crypto::EncryptCBC(bytes, key, *iv) : qel::Crypto::DecryptCBC(bytes, key, *iv);
  // An empty result is a refusal, except for the one ciphertext of empty
  // data: a single block that is exactly what encrypting nothing gives.
  bool refused = result.empty();
  if (refused && !encrypt && data.size() == 16) {
    const qel::Vector<std::uint8_t> ofNothing = qel::Crypto::EncryptCBC({}, key, *iv);
    refused = !std::equal(ofNothing.begin(), ofNothing.end(), bytes.begin());
  }
  Wipe(key);
  // The plaintext is the input when encrypting and the result when
  // decrypting; neither outlives its use.
  if (encrypt) Wipe(data);
  if (refused) {
    if (encrypt) return context.Fail("the input is too large: it must be shorter than 4 GiB minus 16 bytes");
    return context.Fail("cannot decrypt '" + input +
                     "': the key or the initialisation vector is wrong, or the data is damaged or not "
                     "whole 16-byte blocks");
  }
  const auto* text = reinterpret_cast<const char*>(result.data());
  const auto size = static_cast<std::streamsize>(result.size());
  bool written = false;
  if (output == "-") {
    written = static_cast<bool>(context.Out().write(text, size).flush());
  } else {
    // Nothing is written unless the operation succeeded, so a failed
    // decryption leaves an existing output file as it was. A plaintext is
    // for its owner only: the file is made private before any of it is
    // written.
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    std::error_code permissionError;
    if (out && !encrypt)
      std::filesystem::permissions(output, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                   permissionError);
    written = out && !permissionError && out.write(text, size) && (out.close(), !out.fail());
  }
  if (!encrypt) Wipe(result);
  if (!written) return context.Fail("cannot write '" + output + "'");
  return qel::tool::kExitSuccess;
}

constexpr std::string_view kCipherDetails =
    "INPUT and OUTPUT default to standard input and output; '-' names them too.\n"
    "The key text is 17, 25 or 33 bytes: an AES-128, -192 or -256 key followed by one character that is "
    "ignored, such as the newline ending a key file. It is never taken from the command line, where other "
    "users of the machine can read it, and never printed. The output is written only on success.";

const qel::tool::Registration encryptRegistration{{
    .name = "encrypt",
    .summary = "encrypt a file with AES-CBC and PKCS#7 padding",
    .details = kCipherDetails,
    .make = [] { return std::make_unique<CipherCommand>(true); },
}};

const qel::tool::Registration decryptRegistration{{
    .name = "decrypt",
    .summary = "decrypt a file made by 'qel encrypt' with the same key text and initialisation vector",
    .details = kCipherDetails,
    .make = [] { return std::make_unique<CipherCommand>(false); },
}};

}  // namespace
