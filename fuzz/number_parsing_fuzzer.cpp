// safeS2D, safeS2I and safeS2LL on arbitrary text, against the standard
// conversions they promise to match: the same value, and -1 exactly where
// the standard conversion throws.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qel/io/text/number_parsing.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

template <class Number, class Standard>
Number Expected(Standard standard, const std::string& text) {
  try {
    return standard(text);
  } catch (...) {
    return Number(-1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string upToNul = text.substr(0, text.find('\0'));

  const double ours = qel::IO::safeS2D(text);
  const double theirs = Expected<double>([](const std::string& s) { return std::stod(s); }, upToNul);
  Check(std::isnan(ours) ? std::isnan(theirs) : ours == theirs || (ours == 0 && theirs == 0));
  Check(std::signbit(ours) == std::signbit(theirs));

  Check(qel::IO::safeS2I(text) == Expected<int>([](const std::string& s) { return std::stoi(s, nullptr, 10); }, upToNul));
  Check(qel::IO::safeS2LL(text) ==
        Expected<long long>([](const std::string& s) { return std::stoll(s, nullptr, 10); }, upToNul));
  return 0;
}
