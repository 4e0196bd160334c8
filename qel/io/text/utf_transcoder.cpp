#include "qel/io/text/utf_transcoder_internal.h"

#include <cstdint>
#include <cstring>

#include "qel/io/text/utf16_internal.h"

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

// Decodes [in, end) into out, which has room for one unit per input byte
// (no UTF-8 sequence yields more units than it has bytes). It stops at the
// first invalid sequence, or at a sequence that the end of the input cuts
// (Truncated). Strict decoding is standard UTF-8, as the C runtime reads
// it; otherwise the three-byte forms of surrogates pass, as the facet lets
// them.
template <bool kStrict>
DecodeProgress DecodeUnits(const unsigned char* in, const unsigned char* end, wchar_t* out) noexcept {
  while (in != end) {
    // Runs of ASCII dominate most text: take them eight bytes at a time.
    if (end - in >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in, sizeof word);
      if ((word & kHighBitOfEachByte) == 0) {
        for (int i = 0; i < 8; ++i) out[i] = static_cast<wchar_t>(in[i]);
        in += 8;
        out += 8;
        continue;
      }
    }
    const unsigned lead = in[0];
    const std::ptrdiff_t available = end - in;
    const auto stop = [&](std::ptrdiff_t length) {
      return DecodeProgress{in, out, available < length ? DecodeStatus::Truncated : DecodeStatus::Invalid};
    };
    if (lead < 0x80) {
      *out++ = static_cast<wchar_t>(lead);
      in += 1;
    } else if (lead < 0xC2) {
      return stop(0);  // a continuation byte, or the lead of an overlong two-byte form
    } else if (lead < 0xE0) {
      if (available < 2 || !IsContinuation(in[1])) return stop(2);
      *out++ = static_cast<wchar_t>(((lead & 0x1Fu) << 6) | (in[1] & 0x3Fu));
      in += 2;
    } else if (lead < 0xF0) {
      if (available < 3 || !IsContinuation(in[1]) || !IsContinuation(in[2])) return stop(3);
      if (lead == 0xE0 && in[1] < 0xA0) return stop(0);  // overlong
      if (kStrict && lead == 0xED && in[1] >= 0xA0) return stop(0);  // a surrogate
      *out++ = static_cast<wchar_t>(((lead & 0x0Fu) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu));
      in += 3;
    } else if (lead < 0xF5) {
      if (available < 4 || !IsContinuation(in[1]) || !IsContinuation(in[2]) || !IsContinuation(in[3]))
        return stop(4);
      if (lead == 0xF0 && in[1] < 0x90) return stop(0);   // overlong
      if (lead == 0xF4 && in[1] >= 0x90) return stop(0);  // above U+10FFFF
      const char32_t codePoint =
          ((lead & 0x07u) << 18) | ((in[1] & 0x3Fu) << 12) | ((in[2] & 0x3Fu) << 6) | (in[3] & 0x3Fu);
      *out++ = HighSurrogateOf(codePoint);
      *out++ = LowSurrogateOf(codePoint);
      in += 4;
    } else {
      return stop(0);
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
  out[0] = ByteOf(0xF0u | (codePoint >> 18));
  out[1] = ByteOf(0x80u | ((codePoint >> 12) & 0x3Fu));
  out[2] = ByteOf(0x80u | ((codePoint >> 6) & 0x3Fu));
  out[3] = ByteOf(0x80u | (codePoint & 0x3Fu));
  return out + 4;
}

// Encodes [in, end) into [out, outEnd). The caller provides three bytes per
// remaining unit, enough for everything but a supplementary code point held
// whole in one unit; there the encoder stops with NeedsRoom when the room is
// short, and the caller grows the buffer and resumes.
EncodeProgress EncodeUnits(const wchar_t* in, const wchar_t* end, char* out, char* outEnd,
                           LoneSurrogates lone) noexcept {
  while (in != end) {
    if (end - in >= 4) {
      const std::uint32_t any = UnitValue(in[0]) | UnitValue(in[1]) | UnitValue(in[2]) | UnitValue(in[3]);
      if (any < 0x80) {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(in[i]);
        in += 4;
        out += 4;
        continue;
      }
    }
    const std::uint32_t unit = UnitValue(in[0]);
    if (unit < 0x80) {
      *out++ = ByteOf(unit);
      in += 1;
    } else if (unit < 0x800) {
      out[0] = ByteOf(0xC0u | (unit >> 6));
      out[1] = ByteOf(0x80u | (unit & 0x3Fu));
      out += 2;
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
    } else if (unit <= kMaxSingleUnit) {
      out = PutThreeBytes(out, unit);
      in += 1;
    } else if (unit <= kMaxCodePoint) {
      if (outEnd - out < 4 + 3 * (end - in - 1)) return {in, out, EncodeStatus::NeedsRoom};
      out = PutFourBytes(out, unit);
      in += 1;
    } else {
      return {in, out, EncodeStatus::Rejected};
    }
  }
  return {in, out, EncodeStatus::Done};
}

}  // namespace

bool DecodeUtf8(std::string_view text, WString& result) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  bool accepted = false;
  result.resize_and_overwrite(text.size(), [&](wchar_t* buffer, std::size_t) {
    const DecodeProgress progress = DecodeUnits<false>(in, in + text.size(), buffer);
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
    const DecodeProgress progress = DecodeUnits<true>(in, in + text.size(), buffer + start);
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
  std::size_t capacity = 3 * text.size();
  EncodeStatus status = EncodeStatus::NeedsRoom;
  while (status == EncodeStatus::NeedsRoom) {
    result.resize_and_overwrite(capacity, [&](char* buffer, std::size_t) {
      const EncodeProgress progress = EncodeUnits(next, end, buffer + written, buffer + capacity, lone);
      next = progress.in;
      status = progress.status;
      written = status == EncodeStatus::Rejected ? 0 : static_cast<std::size_t>(progress.out - buffer);
      return written;
    });
    // Four bytes for every unit still to come always suffice.
    capacity = written + 4 * static_cast<std::size_t>(end - next);
  }
  return status == EncodeStatus::Done;
}

}  // namespace qel::IO::detail
