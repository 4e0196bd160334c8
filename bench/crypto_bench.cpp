// MD5 and AES-CBC against OpenSSL (and md5sum for files), in the same run.
// The AES comparisons run twice: with the engine the processor gets by
// default, and with the portable engine forced, against the same OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "comparison.h"
#include "qel/crypto/aes_cbc.h"
#include "qel/crypto/aes_engine_internal.h"
#include "qel/crypto/md5.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using qel::detail::AesEngineKind;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

std::vector<std::uint8_t> RandomBytes(std::size_t count) {
  // Seeding with the count makes the data repeatable: two calls for the same size return the same
  // bytes, so both sides of a comparison work on identical input without sharing a buffer.
  std::mt19937_64 random(count);
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

std::string SizeName(std::size_t size) {
  // The division drops any remainder, so sizes should be whole units: 16384 gives "16 KiB" and
  // 1048576 gives "1 MiB", but 1536 would give "1 KiB".
  return size >= kMiB ? std::to_string(size / kMiB) + " MiB" : std::to_string(size / kKiB) + " KiB";
}

void SetBytes(benchmark::State& state, std::size_t size) {
  // The total is for the whole run, not one pass, so this goes after the timed loop, when the
  // iteration count is final.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// --- MD5 of buffers ---------------------------------------------------------

void RegisterMd5(std::size_t size) {
  // The bodies outlive this call, since they run only once the benchmarks start; they therefore
  // capture `size` by value.
  const qel::bench::Comparison comparison{
      "MD5 " + SizeName(size),
      {"qel::Crypto::MD5",
       [size](benchmark::State& state) {
         const std::vector<std::uint8_t> data = RandomBytes(size);
         unsigned char digest[16];
         for (auto _ : state) {
           qel::Crypto::MD5(data.data(), data.size(), digest);
           benchmark::DoNotOptimize(digest);
         }
         SetBytes(state, size);
       }},
      {{"OpenSSL EVP MD5", 0.95, [size](benchmark::State& state) {
          const std::vector<std::uint8_t> data = RandomBytes(size);
          // The algorithm is looked up and the context allocated once, outside the timed loop.
          // What is timed is the init, update and final calls; the init in each pass also makes
          // the finished context usable again.
          EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
          EVP_MD_CTX* context = EVP_MD_CTX_new();
          unsigned char digest[EVP_MAX_MD_SIZE];
          unsigned int length = 0;
          for (auto _ : state) {
            EVP_DigestInit_ex(context, md5, nullptr);
            EVP_DigestUpdate(context, data.data(), data.size());
            EVP_DigestFinal_ex(context, digest, &length);
            benchmark::DoNotOptimize(digest);
          }
          EVP_MD_CTX_free(context);
          EVP_MD_free(md5);
          SetBytes(state, size);
        }}}};
}

// --- MD5 of a file ------------------------------------------------------------

// One 256 MiB file of random bytes for the whole run, in the page cache
// after its first reading, removed at exit.
class BenchFile {
 public:
  static const fs::path& Path() {
    // The file is written on the first call. Both bodies call this before their timed loop, so the
    // 256 MiB of writing is not measured, and a run that filters them out never creates the file.
    static BenchFile file;
    return file.m_path;
  }

 private:
  BenchFile() : m_path(m_directory.Path() / "256MiB.bin") {
    std::ofstream out(m_path, std::ios::binary);
    const std::vector<std::uint8_t> piece = RandomBytes(16 * kMiB);
    // The same 16 MiB piece is written 16 times, which gives 256 MiB while holding only 16 MiB in
    // memory. `kFileSize` must change along with either number.
    for (int i = 0; i < 16; ++i) out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
  }
  // Must stay declared before `m_path`: members are initialised in declaration order, and the path
  // is built from this directory.
  qel::testing::TemporaryDirectory m_directory;
  fs::path m_path;
};

constexpr std::size_t kFileSize = 256 * kMiB;

// Real time is what makes the two sides comparable here: md5sum does its hashing in a child
// process, whose work does not show in this thread's CPU time.
const qel::bench::Comparison g_md5File{
    "MD5FromFile 256 MiB",
    {"qel::Crypto::MD5FromFile",
     [](benchmark::State& state) {
       const fs::path& path = BenchFile::Path();
       // 32 hexadecimal digits for the 16 digest bytes, and the terminating null.
       char hex[33];
       for (auto _ : state) {
         if (qel::Crypto::MD5FromFile(path, hex) != 0) state.SkipWithError("MD5FromFile failed");
         benchmark::DoNotOptimize(hex);
       }
       SetBytes(state, kFileSize);
     }},
    {{"md5sum", 0.95,
      [](benchmark::State& state) {
        // `popen` hands the command to a shell; the quotes keep a path with spaces one argument.
        const std::string command = "md5sum '" + BenchFile::Path().string() + "'";
        char line[256];
        for (auto _ : state) {
          FILE* pipe = ::popen(command.c_str(), "r");
          const bool read = pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr;
          // The order of the tests matters: a null pipe never reaches `pclose`, while a failed
          // read still does, so the child is waited for in each pass.
          if (pipe == nullptr || ::pclose(pipe) != 0 || !read) state.SkipWithError("md5sum failed");
        }
        SetBytes(state, kFileSize);
      }}},
    [](benchmark::internal::Benchmark* b) { b->UseRealTime()->Unit(benchmark::kMillisecond); }};

// --- AES-CBC ------------------------------------------------------------------

const EVP_CIPHER* OpenSslCipher(std::size_t keySize) {
  // Any size but 16 selects AES-256, so callers must pass 16 or 32 bytes.
  return keySize == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
}

// Ours with `engine` forced for the benchmark's duration.
class ScopedEngine {
 public:
  explicit ScopedEngine(AesEngineKind engine) : m_ok(qel::detail::UseAesEngine(engine)) {}
  // Goes back to the preferred engine, not to the one in force before, so these scopes must not be
  // nested. It runs even when the switch failed.
  ~ScopedEngine() { (void)qel::detail::UseAesEngine(qel::detail::PreferredAesEngine()); }
  [[nodiscard]] bool Ok() const { return m_ok; }

 private:
  bool m_ok;
};

void RegisterAes(std::size_t keySize, bool encrypt, std::size_t size, AesEngineKind engine) {
  // Portable runs get a goal of 0, which the table shows for reference only.
  const bool portable = engine == AesEngineKind::Portable;
  const std::string name = "AES-" + std::to_string(keySize * 8) + " CBC " + (encrypt ? "encrypt " : "decrypt ") +
                           SizeName(size) + (portable ? " portable" : "");
  // Encryption pads a whole block onto data of whole blocks; decryption is
  // given that padded ciphertext. Both sides handle the same bytes.
  const double goal = portable ? 0.0 : encrypt ? 0.9 : 0.8;
  const qel::bench::Comparison comparison{
      name,
      {"qel::Crypto::" + std::string(encrypt ? "EncryptCBC" : "DecryptCBC"),
       [=](benchmark::State& state) {
         // Comes before any encryption, so that the ciphertext prepared below is also made with
         // the forced engine.
         const ScopedEngine scoped(engine);
         if (!scoped.Ok()) return state.SkipWithError("engine not available");
         const std::vector<std::uint8_t> keyBytes = RandomBytes(keySize);
         const qel::Vector<std::uint8_t> key(keyBytes.begin(), keyBytes.end());
         const std::array<std::uint8_t, 16> iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
         const std::vector<std::uint8_t> plain = RandomBytes(size);
         const qel::Vector<std::uint8_t> cipher = qel::Crypto::EncryptCBC(plain, key, iv);
         for (auto _ : state) {
           // Each pass receives a new vector, so our time includes allocating and freeing the
           // result; the peer writes into one buffer it reuses.
           qel::Vector<std::uint8_t> result =
               encrypt ? qel::Crypto::EncryptCBC(plain, key, iv) : qel::Crypto::DecryptCBC(cipher, key, iv);
           benchmark::DoNotOptimize(result.data());
         }
         SetBytes(state, size);
       }},
      {{"OpenSSL EVP", goal, [=](benchmark::State& state) {
          const std::vector<std::uint8_t> key = RandomBytes(keySize);
          const std::array<std::uint8_t, 16> iv{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
          const std::vector<std::uint8_t> plain = RandomBytes(size);
          EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
          // With `size` a multiple of 16, padding adds exactly one block, so `cipher` is filled to
          // its end: 16384 bytes become 16400. Decryption relies on this, as it passes
          // `cipher.size()` as the input length. `output` leaves one block more than the longest
          // input, 16416 here, the room OpenSSL asks for when decrypting.
          std::vector<std::uint8_t> cipher(size + 16), output(size + 32);
          int written = 0, final = 0;
          EVP_CipherInit_ex(context, OpenSslCipher(keySize), nullptr, key.data(), iv.data(), 1);
          EVP_CipherUpdate(context, cipher.data(), &written, plain.data(), static_cast<int>(size));
          EVP_CipherFinal_ex(context, cipher.data() + written, &final);
          const std::vector<std::uint8_t>& input = encrypt ? plain : cipher;
          for (auto _ : state) {
            // Every pass sets key and IV again: the final call ended the previous message, and CBC
            // chaining has to restart from the IV.
            EVP_CipherInit_ex(context, OpenSslCipher(keySize), nullptr, key.data(), iv.data(), encrypt ? 1 : 0);
            EVP_CipherUpdate(context, output.data(), &written, input.data(), static_cast<int>(input.size()));
            EVP_CipherFinal_ex(context, output.data() + written, &final);
            benchmark::DoNotOptimize(output.data());
          }
          EVP_CIPHER_CTX_free(context);
          SetBytes(state, size);
        }}}};
}

// The flag exists for its initialiser, which registers everything before `main`: two MD5
// comparisons, then 16 for AES (two engines, two key sizes, two directions, two sizes).
const bool g_registered = [] {
  RegisterMd5(16 * kKiB);
  RegisterMd5(kMiB);
  for (AesEngineKind engine : {AesEngineKind::Hardware, AesEngineKind::Portable}) {
    for (std::size_t keySize : {16, 32}) {
      for (bool encrypt : {true, false}) {
        for (std::size_t size : {16 * kKiB, kMiB}) RegisterAes(keySize, encrypt, size, engine);
      }
    }
  }
  return true;
}();

}  // namespace
