// Test support: switches the process's locale for the life of a scope.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace qel::testing {

inline constexpr const char* kUtf8Locale = "en_US.UTF-8";
inline constexpr const char* kLatin1Locale = "en_US.ISO-8859-1";
inline constexpr const char* kGb18030Locale = "zh_CN.GB18030";  // characters of one, two and four bytes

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
