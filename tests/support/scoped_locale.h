// Test support: switches the process's locale for the life of a scope.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace qel::testing {

#if defined(_WIN32)
// The Windows C runtime the library runs on (msvcrt) sets code pages, not
// named locales, and has neither a UTF-8 nor a GB18030 one: ".UTF-8" and
// ".54936" are refused, and ".65001" sets every category but LC_CTYPE. The
// UTF-8 code page is the process's ANSI code page there
// (code_page_windows_test.cpp).
inline constexpr const char* kUtf8Locale = nullptr;
inline constexpr const char* kLatin1Locale = ".28591";
inline constexpr const char* kGb18030Locale = nullptr;
inline constexpr const char* kGbkLocale = ".936";  // characters of one and two bytes
#else
inline constexpr const char* kUtf8Locale = "en_US.UTF-8";
inline constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";
inline constexpr const char* kGb18030Locale = "zh_CN.GB18030";  // characters of one, two and four bytes
#endif

/// Skips the calling test where the system's C runtime has no such locale.
#define QEL_SKIP_WITHOUT_LOCALE(name) \
  if ((name) == nullptr) GTEST_SKIP() << "the system's C runtime has no locale " #name

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : m_previous(std::setlocale(LC_ALL, nullptr)) {
    Switch(name);
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

  /// Switches again, within the same scope.
  static void Switch(const char* name) {
    ASSERT_NE(std::setlocale(LC_ALL, name), nullptr) << "locale " << name << " is missing: run scripts/install-deps";
  }

 private:
  std::string m_previous;
};

}  // namespace qel::testing
