// UTF-8 <-> UTF-16 conversions on arbitrary input, against the standard
// library's converter: whatever it rejects we reject, whatever we accept it
// accepts with the same result, and what we convert converts back. Bytes
// read as a path convert as text does or not at all, and back to themselves.
//
// The first byte picks the direction; the rest is UTF-8 bytes, or UTF-16
// units (two bytes each, little-endian) for the other direction. Input stops
// at its first NUL, as the conversions read NUL-terminated text.
#include <codecvt>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "qel/io/text/encoding.h"
#include "qel/io/text/path_conversion.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Converter = std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>>;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Runs our conversion and the reference on one input and checks that they
// agree; `checkRoundTrip` gets our result when both succeeded.
template <class Input, class Ours, class Theirs, class RoundTrip>
void Differential(const Input& input, Ours ours, Theirs theirs, RoundTrip checkRoundTrip) {
  std::optional<decltype(ours(input))> ourResult;
  try {
    ourResult = ours(input);
  } catch (const std::range_error& e) {
    Check(std::string(e.what()) == "bad conversion");
  }
  Converter reference;
  std::optional<decltype(theirs(reference, input))> theirResult;
  try {
    theirResult = theirs(reference, input);
  } catch (const std::range_error&) {
  }
  if (!theirResult) {
    Check(!ourResult);
    return;
  }
  // The standard converter quietly stops at a sequence cut off by the end of
  // the text (a high surrogate at the very end, for wide text); we refuse
  // such input instead of returning a part of it.
  const bool theirsPartial = reference.converted() < input.size();
  Check(ourResult.has_value() == !theirsPartial);
  if (!ourResult) return;
  Check(std::basic_string_view(ourResult->data(), ourResult->size()) == *theirResult);
  checkRoundTrip(*ourResult);
}

// Paths refuse what the text conversions refuse and more (a surrogate pair
// spelled in two three-byte forms); what they take reads back unchanged.
void AsPath(const std::string& bytes) {
  qel::WString wide;
  try {
    wide = qel::IO::FsPathToWide(std::filesystem::path(bytes));
  } catch (const std::filesystem::filesystem_error&) {
    return;
  }
  Check(qel::IO::Utf8ToWideString(bytes.c_str()) == wide);
  Check(qel::IO::ToFsPath(wide).native() == bytes);
}

void FromUtf8(const std::string& bytes) {
  AsPath(bytes);
  Differential(
      bytes, [](const std::string& in) { return qel::IO::Utf8ToWideString(in.c_str()); },
      [](Converter& reference, const std::string& in) { return reference.from_bytes(in); },
      [](const qel::WString& wide) {
        try {
          const qel::String back = qel::IO::WideToUtf8String(wide.c_str());
          Check(qel::IO::Utf8ToWideString(back.c_str()) == wide);
        } catch (const std::range_error&) {
          // Only a lone surrogate spelled in UTF-8 decodes but cannot be encoded.
        }
      });
}

void FromUtf16(const std::wstring& units) {
  Differential(
      units, [](const std::wstring& in) { return qel::IO::WideToUtf8String(in.c_str()); },
      [](Converter& reference, const std::wstring& in) { return reference.to_bytes(in); },
      [&](const qel::String& utf8) { Check(qel::IO::Utf8ToWideString(utf8.c_str()) == qel::WString(units.c_str())); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool wide = (data[0] & 1) != 0;
  ++data;
  --size;
  if (!wide) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    FromUtf8(bytes.substr(0, bytes.find('\0')));
  } else {
    std::wstring units;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
      const auto unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
      if (unit == 0) break;
      units.push_back(unit);
    }
    FromUtf16(units);
  }
  return 0;
}
