/*
 * Computes MD5 digests of memory buffers and of files, as 16 raw bytes or as upper-case hex text.
 * All input goes through MD5Digest: Update counts the bytes and hands whole 64-byte blocks to
 * Compress, and Finish pads the tail, runs the last compression and writes the result. The free
 * functions are thin layers over that pair, and the type of the output pointer selects the raw or
 * the hex form. File functions report failure as -1, and wide-character paths are converted first
 * and then take the same route.
 */
#include "qel/crypto/md5.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "qel/crypto/secure_wipe_internal.h"
#include "qel/io/text/path_conversion.h"
#include "qel/memory/containers.h"
#include "qel/platform/file_reader.h"

namespace qel::Crypto {

namespace {

using std::uint32_t;
using std::uint64_t;

// MD5 reads its words low byte first, so bytes 01 02 03 04 become 0x04030201 on either byte order.
// The copy through memcpy matters because Update passes the caller's buffer straight to Compress,
// and that buffer may have any alignment.
uint32_t LoadLittleEndian(const unsigned char* bytes) noexcept {
  uint32_t word;
  std::memcpy(&word, bytes, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  return word;
}

void StoreLittleEndian(uint32_t word, unsigned char* bytes) noexcept {
  if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
  std::memcpy(bytes, &word, sizeof word);
}

// One step of each round. The chain of steps is MD5's whole cost, and every
// step waits for the one before; the additions are ordered so that the terms
// which do not depend on `b` (the previous step's result) are summed while
// that result is still being computed. In G the two halves of the selection
// share no bits, so they are added rather than or-ed, which lets the half
// without `b` join the early sum.
template <int Shift>
inline uint32_t StepF(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant) noexcept {
  a += wordPlusConstant;
  // Selects bit by bit without a branch: where b is 1 the result is c, where b is 0 it is d.
  a += ((c ^ d) & b) ^ d;
  return b + std::rotl(a, Shift);
}

template <int Shift>
inline uint32_t StepG(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant) noexcept {
  a += wordPlusConstant + (c & ~d);
  a += b & d;
  return b + std::rotl(a, Shift);
}

template <int Shift>
inline uint32_t StepH(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant) noexcept {
  a += wordPlusConstant;
  a += b ^ (c ^ d);
  return b + std::rotl(a, Shift);
}

template <int Shift>
inline uint32_t StepI(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wordPlusConstant) noexcept {
  a += wordPlusConstant;
  a += c ^ (b | ~d);
  return b + std::rotl(a, Shift);
}

// Runs the compression function over `count` 64-byte blocks.
void Compress(uint32_t (&state)[4], const unsigned char* blocks, std::size_t count) noexcept {
  // The working variables carry the chaining value from block to block; `state` is written back
  // once, after the last one.
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t m[16];
  for (; count != 0; --count, blocks += 64) {
    for (int i = 0; i < 16; ++i) m[i] = LoadLittleEndian(blocks + 4 * i);
    const uint32_t aa = a, bb = b, cc = c, dd = d;

    // Each step overwrites one variable, and the next step takes that variable as its `b`. The
    // argument names therefore shift by one place per line and line up again after four steps.
    a = StepF<7>(a, b, c, d, m[0] + 0xd76aa478);
    d = StepF<12>(d, a, b, c, m[1] + 0xe8c7b756);
    c = StepF<17>(c, d, a, b, m[2] + 0x242070db);
    b = StepF<22>(b, c, d, a, m[3] + 0xc1bdceee);
    a = StepF<7>(a, b, c, d, m[4] + 0xf57c0faf);
    d = StepF<12>(d, a, b, c, m[5] + 0x4787c62a);
    c = StepF<17>(c, d, a, b, m[6] + 0xa8304613);
    b = StepF<22>(b, c, d, a, m[7] + 0xfd469501);
    a = StepF<7>(a, b, c, d, m[8] + 0x698098d8);
    d = StepF<12>(d, a, b, c, m[9] + 0x8b44f7af);
    c = StepF<17>(c, d, a, b, m[10] + 0xffff5bb1);
    b = StepF<22>(b, c, d, a, m[11] + 0x895cd7be);
    a = StepF<7>(a, b, c, d, m[12] + 0x6b901122);
    d = StepF<12>(d, a, b, c, m[13] + 0xfd987193);
    c = StepF<17>(c, d, a, b, m[14] + 0xa679438e);
    b = StepF<22>(b, c, d, a, m[15] + 0x49b40821);

    // From here on the message words are taken in a different order per round: this one starts at
    // 1 and advances by 5 modulo 16 (1, 6, 11, 0), the third starts at 5 and advances by 3, the
    // fourth starts at 0 and advances by 7.
    a = StepG<5>(a, b, c, d, m[1] + 0xf61e2562);
    d = StepG<9>(d, a, b, c, m[6] + 0xc040b340);
    c = StepG<14>(c, d, a, b, m[11] + 0x265e5a51);
    b = StepG<20>(b, c, d, a, m[0] + 0xe9b6c7aa);
    a = StepG<5>(a, b, c, d, m[5] + 0xd62f105d);
    d = StepG<9>(d, a, b, c, m[10] + 0x02441453);
    c = StepG<14>(c, d, a, b, m[15] + 0xd8a1e681);
    b = StepG<20>(b, c, d, a, m[4] + 0xe7d3fbc8);
    a = StepG<5>(a, b, c, d, m[9] + 0x21e1cde6);
    d = StepG<9>(d, a, b, c, m[14] + 0xc33707d6);
    c = StepG<14>(c, d, a, b, m[3] + 0xf4d50d87);
    b = StepG<20>(b, c, d, a, m[8] + 0x455a14ed);
    a = StepG<5>(a, b, c, d, m[13] + 0xa9e3e905);
    d = StepG<9>(d, a, b, c, m[2] + 0xfcefa3f8);
    c = StepG<14>(c, d, a, b, m[7] + 0x676f02d9);
    b = StepG<20>(b, c, d, a, m[12] + 0x8d2a4c8a);

    a = StepH<4>(a, b, c, d, m[5] + 0xfffa3942);
    d = StepH<11>(d, a, b, c, m[8] + 0x8771f681);
    c = StepH<16>(c, d, a, b, m[11] + 0x6d9d6122);
    b = StepH<23>(b, c, d, a, m[14] + 0xfde5380c);
    a = StepH<4>(a, b, c, d, m[1] + 0xa4beea44);
    d = StepH<11>(d, a, b, c, m[4] + 0x4bdecfa9);
    c = StepH<16>(c, d, a, b, m[7] + 0xf6bb4b60);
    b = StepH<23>(b, c, d, a, m[10] + 0xbebfbc70);
    a = StepH<4>(a, b, c, d, m[13] + 0x289b7ec6);
    d = StepH<11>(d, a, b, c, m[0] + 0xeaa127fa);
    c = StepH<16>(c, d, a, b, m[3] + 0xd4ef3085);
    b = StepH<23>(b, c, d, a, m[6] + 0x04881d05);
    a = StepH<4>(a, b, c, d, m[9] + 0xd9d4d039);
    d = StepH<11>(d, a, b, c, m[12] + 0xe6db99e5);
    c = StepH<16>(c, d, a, b, m[15] + 0x1fa27cf8);
    b = StepH<23>(b, c, d, a, m[2] + 0xc4ac5665);

    a = StepI<6>(a, b, c, d, m[0] + 0xf4292244);
    d = StepI<10>(d, a, b, c, m[7] + 0x432aff97);
    c = StepI<15>(c, d, a, b, m[14] + 0xab9423a7);
    b = StepI<21>(b, c, d, a, m[5] + 0xfc93a039);
    a = StepI<6>(a, b, c, d, m[12] + 0x655b59c3);
    d = StepI<10>(d, a, b, c, m[3] + 0x8f0ccc92);
    c = StepI<15>(c, d, a, b, m[10] + 0xffeff47d);
    b = StepI<21>(b, c, d, a, m[1] + 0x85845dd1);
    a = StepI<6>(a, b, c, d, m[8] + 0x6fa87e4f);
    d = StepI<10>(d, a, b, c, m[15] + 0xfe2ce6e0);
    c = StepI<15>(c, d, a, b, m[6] + 0xa3014314);
    b = StepI<21>(b, c, d, a, m[13] + 0x4e0811a1);
    a = StepI<6>(a, b, c, d, m[4] + 0xf7537e82);
    d = StepI<10>(d, a, b, c, m[11] + 0xbd3af235);
    c = StepI<15>(c, d, a, b, m[2] + 0x2ad7d2bb);
    b = StepI<21>(b, c, d, a, m[9] + 0xeb86d391);

    // Adding the block's starting values makes the result depend on them in a way that running the
    // steps backwards cannot undo.
    a += aa;
    b += bb;
    c += cc;
    d += dd;
  }
  // Each block refills all 16 words, so one wipe after the loop clears the last message words left
  // here.
  Detail::SecureWipe(m);
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

// The wide forms: the UTF-16 path becomes a filesystem path, and one that
// no path can hold is a file that cannot be opened.
template <class Output>
int FromUtf16Path(const wchar_t* path, Output* output) {
  if (path == nullptr) return -1;
  std::filesystem::path converted;
  try {
    // Only a failed conversion is turned into -1; other exceptions, such as a failed allocation,
    // pass on to the caller.
    converted = IO::ToFsPath(WString(path));
  } catch (const std::filesystem::filesystem_error&) {
    return -1;
  }
  return MD5FromFile(converted, output);
}

// Needs room for 33 characters: two digits per byte, high half first (0x3f gives "3F"), and the
// terminator.
void WriteHex(const unsigned char (&digest)[16], char* hex) noexcept {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < 16; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
  hex[32] = '\0';
}

}  // namespace

MD5Digest::~MD5Digest() { Detail::SecureWipe(this, sizeof *this); }

// Between calls m_block holds the last m_count % 64 bytes, not yet compressed. With 50 bytes held,
// an Update of 100 takes 14 to complete the block, compresses one block directly from `data` and
// keeps the remaining 22, which matches 150 % 64.
void MD5Digest::Update(const unsigned char* data, uint64_t size) noexcept {
  if (size == 0) return;  // `data` may then be null
  // Must be read before m_count grows, since it is the fill level left by the earlier calls.
  std::size_t pending = static_cast<std::size_t>(m_count % 64);
  m_count += size;
  if (pending != 0) {
    // The comparison is made in 64 bits, so `size` is narrowed only once it is known to be below
    // 64.
    const std::size_t take = size < 64 - pending ? static_cast<std::size_t>(size) : 64 - pending;
    std::memcpy(m_block + pending, data, take);
    pending += take;
    data += take;
    size -= take;
    if (pending < 64) return;
    Compress(m_state, m_block, 1);
  }
  const uint64_t wholeBlocks = size / 64;
  if (wholeBlocks != 0) Compress(m_state, data, static_cast<std::size_t>(wholeBlocks));
  const std::size_t rest = static_cast<std::size_t>(size % 64);
  // The tail goes to the start of m_block, which is free here: it was either empty on entry or has
  // just been compressed.
  if (rest != 0) std::memcpy(m_block, data + wholeBlocks * 64, rest);
}

void MD5Digest::Finish(unsigned char* digest) noexcept {
  // RFC 1321: a one bit, zeros up to 56 bytes into a block, then the
  // message length in bits modulo 2^64, least significant byte first.
  const uint64_t bitCount = m_count * 8;
  std::size_t pending = static_cast<std::size_t>(m_count % 64);
  // At most 63 bytes are pending, so the marker byte always fits.
  m_block[pending++] = 0x80;
  // The length needs the last 8 bytes of a block. After 55 message bytes the marker brings
  // `pending` to 56 and one block is enough; after 56 it is 57, so this block is filled with zeros
  // and the length goes into another.
  if (pending > 56) {
    std::memset(m_block + pending, 0, 64 - pending);
    Compress(m_state, m_block, 1);
    pending = 0;
  }
  std::memset(m_block + pending, 0, 56 - pending);
  StoreLittleEndian(static_cast<uint32_t>(bitCount), m_block + 56);
  StoreLittleEndian(static_cast<uint32_t>(bitCount >> 32), m_block + 60);
  Compress(m_state, m_block, 1);
  for (int i = 0; i < 4; ++i) StoreLittleEndian(m_state[i], digest + 4 * i);
  // Wiped, then built anew over its wiped memory: ready for a new digest.
  Detail::SecureWipe(this, sizeof *this);
  new (this) MD5Digest;
}

void MD5Digest::Finish(char* hex) noexcept {
  unsigned char digest[16];
  Finish(digest);
  WriteHex(digest, hex);
  Detail::SecureWipe(digest);
}

void MD5(const unsigned char* data, unsigned long long size, unsigned char* const digest) noexcept {
  MD5Digest md5;
  md5.Update(data, size);
  md5.Finish(digest);
}

void MD5(const unsigned char* data, unsigned long long size, char* const hex) noexcept {
  unsigned char digest[16];
  MD5(data, size, digest);
  WriteHex(digest, hex);
  Detail::SecureWipe(digest);
}

// The digest is meaningful only when 0 is returned. If the file cannot be opened, `digest` is left
// untouched.
int MD5FromFile(const std::filesystem::path& path, unsigned char* const digest) {
  Platform::FileReader reader;
  if (!reader.Open(path)) return -1;
  // Large reads keep the system calls few; the piece size does not change
  // the digest.
  constexpr std::size_t kPieceSize = 128 * 1024;
  // 128 KiB is 2048 whole blocks, so full reads are compressed in place without passing through
  // the digest's own buffer.
  Vector<unsigned char> piece(kPieceSize);
  MD5Digest md5;
  // Declared outside the loop because its final value tells the end of the file (0) from a read
  // error (negative).
  std::ptrdiff_t got = 0;
  while ((got = reader.Read(piece.data(), kPieceSize)) > 0) md5.Update(piece.data(), static_cast<uint64_t>(got));
  md5.Finish(digest);
  return got < 0 ? -1 : 0;
}

int MD5FromFile(const std::filesystem::path& path, char* const hex) {
  unsigned char digest[16];
  const int status = MD5FromFile(path, digest);
  // After a failed open the local digest was never filled, so it is converted only on success and
  // `hex` otherwise stays as it was.
  if (status == 0) WriteHex(digest, hex);
  return status;
}

int MD5FromFile(const wchar_t* path, unsigned char* const digest) { return FromUtf16Path(path, digest); }

int MD5FromFile(const wchar_t* path, char* const hex) { return FromUtf16Path(path, hex); }

}  // namespace qel::Crypto
