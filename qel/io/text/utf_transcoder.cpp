#include "qel/io/text/utf_transcoder_internal.h"

#include <immintrin.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "qel/io/text/utf16_internal.h"

// Sequences are assembled in 32- and 64-bit words, first byte lowest.
static_assert(std::endian::native == std::endian::little, "the transcoder assumes a little-endian machine");

// The block paths put one unit in each 32-bit lane of their registers: they
// serve where wchar_t has 32 bits (Linux). With 16 bits (Windows) the
// scalar paths do all the work.
constexpr bool kUnitsAre32Bits = sizeof(wchar_t) == 4;

namespace qel::IO::detail {

namespace {

constexpr std::uint64_t kHighBitOfEachByte = 0x8080808080808080ull;

bool IsContinuation(unsigned byte) noexcept { return (byte & 0xC0u) == 0x80u; }

enum class DecodeStatus { Done, Invalid, Truncated };

struct DecodeProgress {
  const unsigned char* in;
  wchar_t* out;
  DecodeStatus status;
};

const bool kHasSsse3 = __builtin_cpu_supports("ssse3");

// Whether the unit a three-byte form spells is refused, `out` being where
// it would go in the output that begins at `outStart`. Under Lone, a low
// surrogate right after a high one is: the two spell a pair, whose own form
// has four bytes. (The output ends in a high surrogate only when a
// three-byte form put it there; a four-byte form writes the low one after.)
template <SurrogateForms kForms>
bool RefusesUnit(std::uint32_t unit, const wchar_t* out, const wchar_t* outStart) noexcept {
  if constexpr (kForms == SurrogateForms::None) return IsSurrogate(unit);
  if constexpr (kForms == SurrogateForms::Lone)
    return IsLowSurrogate(unit) && out != outStart && IsHighSurrogate(UnitValue(out[-1]));
  return false;
}

// Blocks of four three-byte sequences (twelve bytes, the common shape of
// CJK text), decoded with SSSE3 while at least sixteen bytes remain: one
// shuffle spreads each sequence over a 32-bit lane, which is a wchar_t of
// the output once its bits are gathered. Stops before the first block of
// another shape or with anything invalid, which the caller then examines;
// unless every surrogate form passes, so does a block holding one.
template <SurrogateForms kForms>
__attribute__((target("ssse3"))) DecodeProgress DecodeThreeByteBlocks(const unsigned char* in,
                                                                       const unsigned char* end,
                                                                       wchar_t* out) noexcept {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i shapeBits = _mm_set1_epi32(0xC0C0F0);
  const __m128i shape = _mm_set1_epi32(0x8080E0);
  const __m128i surrogateBlock = _mm_set1_epi32(0xD800 >> 11);
  while (end - in >= 16) {
    const __m128i sequences =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), spread);
    const __m128i units = _mm_or_si128(
        _mm_or_si128(_mm_slli_epi32(_mm_and_si128(sequences, _mm_set1_epi32(0x0F)), 12),
                     _mm_and_si128(_mm_srli_epi32(sequences, 2), _mm_set1_epi32(0xFC0))),
        _mm_and_si128(_mm_srli_epi32(sequences, 16), _mm_set1_epi32(0x3F)));
    __m128i bad = _mm_or_si128(_mm_xor_si128(_mm_cmpeq_epi32(_mm_and_si128(sequences, shapeBits), shape),
                                             _mm_set1_epi32(-1)),
                               _mm_cmplt_epi32(units, _mm_set1_epi32(0x800)));  // overlong
    if constexpr (kForms != SurrogateForms::Any)
      bad = _mm_or_si128(bad, _mm_cmpeq_epi32(_mm_srli_epi32(units, 11), surrogateBlock));
    if (_mm_movemask_epi8(bad) != 0) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), units);
    in += 12;
    out += 4;
  }
  return {in, out, DecodeStatus::Done};
}

// Decodes [in, end) into out, which has room for one unit per input byte
// (no UTF-8 sequence yields more units than it has bytes). It stops at the
// first invalid sequence, or at a sequence that the end of the input cuts
// (Truncated). `kForms` says which three-byte forms of surrogates pass.
template <SurrogateForms kForms>
DecodeProgress DecodeUnits(const unsigned char* in, const unsigned char* end, wchar_t* out) noexcept {
  const wchar_t* const outStart = out;
  while (in != end) {
    if (end - in >= 8) {
      // Runs of ASCII dominate most text: take them eight bytes at a time,
      // up to the first byte that is not ASCII, and go on with that one at
      // once. Writing all eight units is safe: the output never runs ahead
      // of the input.
      std::uint64_t word;
      std::memcpy(&word, in, sizeof word);
      const std::uint64_t nonAscii = word & kHighBitOfEachByte;
      if ((nonAscii & 0x80u) == 0) {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<wchar_t>(in[i]);
        const int ascii = nonAscii == 0 ? 8 : __builtin_ctzll(nonAscii) / 8;
        in += ascii;
        out += ascii;
        if (nonAscii == 0 || end - in < 8) continue;
        std::memcpy(&word, in, sizeof word);
      }
      const unsigned lead = in[0];
      const std::ptrdiff_t available = end - in;
      if constexpr (kUnitsAre32Bits) {
        if (kHasSsse3 && available >= 16 && (lead & 0xF0u) == 0xE0u) {
          const DecodeProgress blocks = DecodeThreeByteBlocks<kForms>(in, end, out);
          if (blocks.in != in) {
            in = blocks.in;
            out = blocks.out;
            continue;
          }
        }
      }
      // Two- and three-byte sequences without a branch on their length,
      // which alternates unpredictably in accented text.
      if (lead - 0xC2u < 0xF0u - 0xC2u) {
        const auto second = static_cast<std::uint32_t>(word >> 8) & 0xFFu;
        const auto third = static_cast<std::uint32_t>(word >> 16) & 0xFFu;
        const bool three = lead >= 0xE0;
        const std::uint32_t unit = three ? ((lead & 0x0Fu) << 12) | ((second & 0x3Fu) << 6) | (third & 0x3Fu)
                                         : ((lead & 0x1Fu) << 6) | (second & 0x3Fu);
        const std::uint32_t continuationBits = static_cast<std::uint32_t>(word) & (three ? 0xC0C000u : 0xC000u);
        const bool valid = continuationBits == (three ? 0x808000u : 0x8000u) && unit >= (three ? 0x800u : 0x80u) &&
                           !RefusesUnit<kForms>(unit, out, outStart);
        if (valid) {
          *out++ = static_cast<wchar_t>(unit);
          in += three ? 3 : 2;
          continue;
        }
      } else if (lead - 0xF0u <= 4u) {
        const auto sequence = static_cast<std::uint32_t>(word);
        const char32_t codePoint = ((lead & 0x07u) << 18) | ((sequence >> 8 & 0x3Fu) << 12) |
                                   ((sequence >> 16 & 0x3Fu) << 6) | (sequence >> 24 & 0x3Fu);
        if ((sequence & 0xC0C0C000u) == 0x80808000u && codePoint - 0x10000u <= kMaxCodePoint - 0x10000u) {
          out[0] = HighSurrogateOf(codePoint);
          out[1] = LowSurrogateOf(codePoint);
          out += 2;
          in += 4;
          continue;
        }
      }
    }
    const unsigned lead = in[0];
    const std::ptrdiff_t available = end - in;
    if (lead < 0x80) {
      *out++ = static_cast<wchar_t>(lead);
      in += 1;
      continue;
    }
    const auto stop = [&](std::ptrdiff_t length) {
      return DecodeProgress{in, out, available < length ? DecodeStatus::Truncated : DecodeStatus::Invalid};
    };
    if (lead < 0xE0) {
      if (lead < 0xC2) return stop(0);  // a continuation byte, or the lead of an overlong two-byte form
      if (available < 2 || !IsContinuation(in[1])) return stop(2);
      *out++ = static_cast<wchar_t>(((lead & 0x1Fu) << 6) | (in[1] & 0x3Fu));
      in += 2;
    } else if (lead < 0xF0) {
      if (available < 3 || !IsContinuation(in[1]) || !IsContinuation(in[2])) return stop(3);
      const std::uint32_t unit = ((lead & 0x0Fu) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu);
      if (unit < 0x800) return stop(0);  // overlong
      if (RefusesUnit<kForms>(unit, out, outStart)) return stop(0);
      *out++ = static_cast<wchar_t>(unit);
      in += 3;
    } else {
      if (lead > 0xF4 || available < 4 || !IsContinuation(in[1]) || !IsContinuation(in[2]) ||
          !IsContinuation(in[3]))
        return stop(lead > 0xF4 ? 0 : 4);
      const char32_t codePoint =
          ((lead & 0x07u) << 18) | ((in[1] & 0x3Fu) << 12) | ((in[2] & 0x3Fu) << 6) | (in[3] & 0x3Fu);
      if (codePoint - 0x10000u > kMaxCodePoint - 0x10000u) return stop(0);  // overlong, or above U+10FFFF
      out[0] = HighSurrogateOf(codePoint);
      out[1] = LowSurrogateOf(codePoint);
      out += 2;
      in += 4;
    }
  }
  return {in, out, DecodeStatus::Done};
}

enum class EncodeStatus { Done, Rejected, NeedsRoom };

struct EncodeProgress {
  const wchar_t* in;
  char* out;
  EncodeStatus status;
};

char ByteOf(std::uint32_t value) noexcept { return static_cast<char>(value); }

char* PutThreeBytes(char* out, std::uint32_t unit) noexcept {
  out[0] = ByteOf(0xE0u | (unit >> 12));
  out[1] = ByteOf(0x80u | ((unit >> 6) & 0x3Fu));
  out[2] = ByteOf(0x80u | (unit & 0x3Fu));
  return out + 3;
}

char* PutFourBytes(char* out, char32_t codePoint) noexcept {
  const std::uint32_t bytes = (0xF0u | (codePoint >> 18)) | ((0x80u | ((codePoint >> 12) & 0x3Fu)) << 8) |
                              ((0x80u | ((codePoint >> 6) & 0x3Fu)) << 16) | ((0x80u | (codePoint & 0x3Fu)) << 24);
  std::memcpy(out, &bytes, sizeof bytes);
  return out + 4;
}

// Blocks of four units of the Basic Multilingual Plane (no surrogates): every
// unit's one to three bytes are formed side by side in its 32-bit lane, and
// one byte shuffle, picked by the four lengths, packs them.
struct BlockShuffle {
  std::array<std::uint8_t, 16> bytes;
  std::uint8_t length;
};

// Indexed by the lanes at or above 0x80 (low four bits) and at or above
// 0x800 (high four bits); a lane's bytes sit at the bottom of its 32 bits.
constexpr std::array<BlockShuffle, 256> MakeBlockShuffles() {
  std::array<BlockShuffle, 256> table{};
  for (int index = 0; index < 256; ++index) {
    BlockShuffle& entry = table[index];
    entry.bytes.fill(0x80);  // a shuffle index with the high bit set gives 0
    int length = 0;
    for (int lane = 0; lane < 4; ++lane) {
      const int laneLength = 1 + ((index >> lane) & 1) + ((index >> (lane + 4)) & 1);
      for (int byte = 0; byte < laneLength && length < 16; ++byte)
        entry.bytes[length++] = static_cast<std::uint8_t>(4 * lane + byte);
    }
    entry.length = static_cast<std::uint8_t>(length);
  }
  return table;
}

constexpr std::array<BlockShuffle, 256> kBlockShuffles = MakeBlockShuffles();

struct BlockProgress {
  const wchar_t* in;
  char* out;
};

// Encodes from `in` while at least sixteen units remain, eight BMP units
// per step with AVX2 (each 128-bit half packed by its own shuffle), and
// stops before the first eight holding anything else than BMP characters.
// A step stores two times sixteen bytes and keeps at most twenty-four: the
// caller's room of three bytes per unit, and one, covers that.
__attribute__((target("avx2"))) BlockProgress EncodeBmpBlocks(const wchar_t* in, const wchar_t* end,
                                                               char* out) noexcept {
  const __m256i surrogateBlock = _mm256_set1_epi32(0xD800 >> 11);
  const __m256i lastBmpBlock = _mm256_set1_epi32(0xFFFF >> 11);
  const __m256i low6 = _mm256_set1_epi32(0x3F);
  const __m256i continuation = _mm256_set1_epi32(0x80);
  while (end - in >= 16) {
    const auto* lanes = reinterpret_cast<const __m256i*>(in);
    const __m256i units = _mm256_loadu_si256(lanes);
    const __m256i following = _mm256_loadu_si256(lanes + 1);
    if (_mm256_testz_si256(_mm256_or_si256(units, following), _mm256_set1_epi32(~0x7F))) {
      // Sixteen ASCII units narrow in two packing steps, which work within
      // 128-bit halves; a permutation after each puts the quarters in order.
      const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(units, following), 0xD8);
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
      in += 16;
      out += 16;
      continue;
    }
    // Above U+FFFF (a negative wchar_t included) or a surrogate: not ours.
    const __m256i blocks = _mm256_srli_epi32(units, 11);
    const __m256i foreign =
        _mm256_or_si256(_mm256_cmpgt_epi32(blocks, lastBmpBlock), _mm256_cmpeq_epi32(blocks, surrogateBlock));
    if (!_mm256_testz_si256(foreign, foreign)) break;

    const __m256i atLeast80 = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7F));
    const __m256i atLeast800 = _mm256_cmpgt_epi32(units, _mm256_set1_epi32(0x7FF));
    const __m256i last = _mm256_or_si256(continuation, _mm256_and_si256(units, low6));
    const __m256i middle = _mm256_or_si256(continuation, _mm256_and_si256(_mm256_srli_epi32(units, 6), low6));
    const __m256i two =
        _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xC0), _mm256_srli_epi32(units, 6)), _mm256_slli_epi32(last, 8));
    const __m256i three = _mm256_or_si256(_mm256_or_si256(_mm256_set1_epi32(0xE0), _mm256_srli_epi32(units, 12)),
                                          _mm256_or_si256(_mm256_slli_epi32(middle, 8), _mm256_slli_epi32(last, 16)));
    const __m256i bytes = _mm256_blendv_epi8(_mm256_blendv_epi8(units, two, atLeast80), three, atLeast800);

    const int wide = _mm256_movemask_ps(_mm256_castsi256_ps(atLeast80));
    const int widest = _mm256_movemask_ps(_mm256_castsi256_ps(atLeast800));
    const BlockShuffle& low = kBlockShuffles[static_cast<std::size_t>((wide & 0xF) | (widest & 0xF) << 4)];
    const BlockShuffle& high = kBlockShuffles[static_cast<std::size_t>((wide >> 4) | (widest >> 4) << 4)];
    const __m256i shuffle = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high.bytes.data()),
                                                reinterpret_cast<const __m128i*>(low.bytes.data()));
    const __m256i packed = _mm256_shuffle_epi8(bytes, shuffle);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    out += low.length;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_extracti128_si256(packed, 1));
    out += high.length;
    in += 8;
  }
  return {in, out};
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");

// Encodes [in, end) into [out, outEnd). The caller provides three bytes per
// remaining unit and one more, enough for everything but a supplementary
// code point held whole in one unit; there the encoder stops with NeedsRoom
// when the room is short, and the caller grows the buffer and resumes.
EncodeProgress EncodeUnits(const wchar_t* in, const wchar_t* end, char* out, char* outEnd,
                           LoneSurrogates lone) noexcept {
  // Runs of BMP characters go by blocks; the scalar loop below takes what
  // stopped the blocks and a few units after it before they resume.
  const wchar_t* nextBlocks = in;
  while (in != end) {
    if constexpr (kUnitsAre32Bits) {
      if (in >= nextBlocks && kHasAvx2) {
        const BlockProgress blocks = EncodeBmpBlocks(in, end, out);
        nextBlocks = blocks.in == in ? in + 16 : blocks.in;
        in = blocks.in;
        out = blocks.out;
        if (in == end) break;
      }
    }
    if (end - in >= 4) {
      const std::uint32_t any = UnitValue(in[0]) | UnitValue(in[1]) | UnitValue(in[2]) | UnitValue(in[3]);
      if (any < 0x80) {
        for (int i = 0; i < 4; ++i) out[i] = ByteOf(UnitValue(in[i]));
        in += 4;
        out += 4;
        continue;
      }
    }
    const std::uint32_t unit = UnitValue(in[0]);
    if (unit <= kMaxSingleUnit && !IsSurrogate(unit)) {
      // One to three bytes, chosen without a branch and stored as one word
      // (the caller leaves a byte of room past the three per unit).
      const std::uint32_t two = (0xC0u | (unit >> 6)) | ((0x80u | (unit & 0x3Fu)) << 8);
      const std::uint32_t three =
          (0xE0u | (unit >> 12)) | ((0x80u | ((unit >> 6) & 0x3Fu)) << 8) | ((0x80u | (unit & 0x3Fu)) << 16);
      const std::uint32_t bytes = unit < 0x80 ? unit : unit < 0x800 ? two : three;
      std::memcpy(out, &bytes, sizeof bytes);
      out += 1 + (unit >= 0x80) + (unit >= 0x800);
      in += 1;
    } else if (IsSurrogate(unit)) {
      if (IsHighSurrogate(unit) && end - in >= 2 && IsLowSurrogate(UnitValue(in[1]))) {
        out = PutFourBytes(out, CombineSurrogates(unit, UnitValue(in[1])));
        in += 2;
      } else if (lone == LoneSurrogates::Encode) {
        out = PutThreeBytes(out, unit);
        in += 1;
      } else {
        return {in, out, EncodeStatus::Rejected};
      }
    } else if (unit <= kMaxCodePoint) {
      if (outEnd - out < 5 + 3 * (end - in - 1)) return {in, out, EncodeStatus::NeedsRoom};
      out = PutFourBytes(out, unit);
      in += 1;
    } else {
      return {in, out, EncodeStatus::Rejected};
    }
  }
  return {in, out, EncodeStatus::Done};
}

}  // namespace

bool DecodeUtf8(std::string_view text, SurrogateForms forms, WString& result) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = in + text.size();
  bool accepted = false;
  result.resize_and_overwrite(text.size(), [&](wchar_t* buffer, std::size_t) {
    using enum SurrogateForms;
    const DecodeProgress progress = forms == Any    ? DecodeUnits<Any>(in, end, buffer)
                                    : forms == Lone ? DecodeUnits<Lone>(in, end, buffer)
                                                    : DecodeUnits<None>(in, end, buffer);
    accepted = progress.status == DecodeStatus::Done;
    return accepted ? static_cast<std::size_t>(progress.out - buffer) : 0;
  });
  return accepted;
}

std::size_t AppendStrictUtf8(std::string_view text, WString& result) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t start = result.size();
  std::size_t consumed = kInvalidUtf8;
  result.resize_and_overwrite(start + text.size(), [&](wchar_t* buffer, std::size_t) {
    const DecodeProgress progress = DecodeUnits<SurrogateForms::None>(in, in + text.size(), buffer + start);
    if (progress.status == DecodeStatus::Invalid) return start;
    consumed = static_cast<std::size_t>(progress.in - in);
    return static_cast<std::size_t>(progress.out - buffer);
  });
  return consumed;
}

bool EncodeUtf8(std::wstring_view text, LoneSurrogates lone, String& result) {
  const wchar_t* next = text.data();
  const wchar_t* const end = next + text.size();
  std::size_t written = 0;
  std::size_t capacity = 3 * text.size() + 1;
  EncodeStatus status = EncodeStatus::NeedsRoom;
  while (status == EncodeStatus::NeedsRoom) {
    result.resize_and_overwrite(capacity, [&](char* buffer, std::size_t) {
      const EncodeProgress progress = EncodeUnits(next, end, buffer + written, buffer + capacity, lone);
      next = progress.in;
      status = progress.status;
      written = status == EncodeStatus::Rejected ? 0 : static_cast<std::size_t>(progress.out - buffer);
      return written;
    });
    // Four bytes for every unit still to come, and the byte of room, always suffice.
    capacity = written + 4 * static_cast<std::size_t>(end - next) + 1;
  }
  return status == EncodeStatus::Done;
}

}  // namespace qel::IO::detail
