// MD5 of arbitrary data fed in arbitrary pieces, against the one-shot digest
// and OpenSSL's.
//
// The data goes through a pipe, written in pieces whose sizes the input
// chooses, and MD5FromFile reads the pipe's other end: each read returns
// what the writer had put in, so the digest is built over those boundaries.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "qel/crypto/md5.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  // The first byte seeds the piece sizes; the rest is the data.
  const unsigned seed = size > 0 ? input[0] : 0;
  const std::uint8_t* data = size > 0 ? input + 1 : input;
  const std::size_t length = size > 0 ? size - 1 : 0;

  unsigned char oneShot[16];
  qel::Crypto::MD5(data, length, oneShot);

  unsigned char reference[16];
  unsigned int referenceLength = 0;
  Check(EVP_Digest(data, length, reference, &referenceLength, EVP_md5(), nullptr) == 1);
  Check(std::memcmp(oneShot, reference, 16) == 0);

  char hex[33];
  qel::Crypto::MD5(data, length, hex);
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) Check(hex[2 * i] == kDigits[oneShot[i] >> 4] && hex[2 * i + 1] == kDigits[oneShot[i] & 15]);
  Check(hex[32] == '\0');

  int fds[2];
  Check(pipe2(fds, O_CLOEXEC) == 0);
  std::thread writer([&] {
    std::size_t offset = 0;
    unsigned state = seed * 2654435761u + 1;
    while (offset < length) {
      state = state * 1103515245u + 12345u;
      std::size_t piece = 1 + (state >> 16) % 200;
      if (piece > length - offset) piece = length - offset;
      Check(write(fds[1], data + offset, piece) == static_cast<ssize_t>(piece));
      offset += piece;
    }
    close(fds[1]);
  });
  unsigned char fromPipe[16];
  const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
  const int status = qel::Crypto::MD5FromFile(std::filesystem::path(path), fromPipe);
  writer.join();
  close(fds[0]);
  Check(status == 0);
  Check(std::memcmp(fromPipe, oneShot, 16) == 0);
  return 0;
}
