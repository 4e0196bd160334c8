// Number parsing that never throws: every failure gives -1.
//
//   int port = qel::IO::safeS2I(argument);     // "8080" -> 8080, "abc" -> -1
//   double scale = qel::IO::safeS2D("2.5e3");  // 2500.0
//
// Each function reads the text up to its first NUL, skips leading white
// space, accepts an optional sign, converts the longest valid prefix and
// ignores the rest ("  -7px" gives -7). It gives -1 when no character could
// be converted and when the value is out of range for the result type. A
// text that really denotes -1 gives the same result as a failure; callers
// that must tell them apart need another parser.
#pragma once

#include <string>

#include "qel/base/export.h"

namespace qel::IO {

/// The decimal, exponent, hexadecimal floating, infinity or NaN form at the
/// start of `text`; -1.0 when there is none or the value overflows or
/// underflows a double (a range error of strtod).
[[nodiscard]] QEL_API double safeS2D(const std::string& text) noexcept;

/// The base-10 integer at the start of `text`; -1 when there is none or it
/// does not fit an int.
[[nodiscard]] QEL_API int safeS2I(const std::string& text) noexcept;

/// The base-10 integer at the start of `text`; -1 when there is none or it
/// does not fit a long long.
[[nodiscard]] QEL_API long long safeS2LL(const std::string& text) noexcept;

}  // namespace qel::IO
