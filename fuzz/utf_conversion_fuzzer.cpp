// UTF-8 <-> UTF-16 conversions on arbitrary input, against the standard
// library's converter: whatever it rejects we reject, whatever we accept it
// accepts with the same result, and what we convert converts back.
//
// The first byte picks the direction; the rest is UTF-8 bytes, or UTF-16
// units (two bytes each, little-endian) for the other direction. Input stops
// at its first NUL, as the conversions read NUL-terminated text.
#include <codecvt>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <stdexcept>
#include <string>

#include "qel/io/text/encoding.h"

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using Converter = std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>>;

void Check(bool condition) {
  if (!condition) std::abort();
}

void FromUtf8(const std::string& bytes) {
  bool oursFailed = false;
  qel::WString ours;
  try {
    ours = qel::IO::Utf8ToWideString(bytes.c_str());
  } catch (const std::range_error& e) {
    Check(std::string(e.what()) == "bad conversion");
    oursFailed = true;
  }
  Converter reference;
  std::wstring theirs;
  bool theirsFailed = false;
  try {
    theirs = reference.from_bytes(bytes);
  } catch (const std::range_error&) {
    theirsFailed = true;
  }
  if (theirsFailed) {
    Check(oursFailed);
    return;
  }
  // The standard converter quietly stops at a sequence cut off by the end of
  // the text; we refuse such input instead of returning a part of it.
  const bool theirsPartial = reference.converted() < bytes.size();
  if (oursFailed) {
    Check(theirsPartial);
    return;
  }
  Check(!theirsPartial);
  Check(std::wstring_view(ours.data(), ours.size()) == theirs);
  try {
    const qel::String back = qel::IO::WideToUtf8String(ours.c_str());
    Check(qel::IO::Utf8ToWideString(back.c_str()) == ours);
  } catch (const std::range_error&) {
    // Only a lone surrogate spelled in UTF-8 decodes but cannot be encoded.
  }
}

void FromUtf16(const std::wstring& units) {
  bool oursFailed = false;
  qel::String ours;
  try {
    ours = qel::IO::WideToUtf8String(units.c_str());
  } catch (const std::range_error& e) {
    Check(std::string(e.what()) == "bad conversion");
    oursFailed = true;
  }
  Converter reference;
  std::string theirs;
  bool theirsFailed = false;
  try {
    theirs = reference.to_bytes(units);
  } catch (const std::range_error&) {
    theirsFailed = true;
  }
  if (theirsFailed) {
    Check(oursFailed);
    return;
  }
  const bool theirsPartial = reference.converted() < units.size();  // a high surrogate at the very end
  if (oursFailed) {
    Check(theirsPartial);
    return;
  }
  Check(!theirsPartial);
  Check(std::string_view(ours.data(), ours.size()) == theirs);
  Check(qel::IO::Utf8ToWideString(ours.c_str()) == qel::WString(units.c_str()));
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
