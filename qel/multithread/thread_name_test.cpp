#include "qel/multithread/thread_name.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/scoped_locale.h"
#include "tests/support/system_facts.h"

namespace {

using qel::Multithread::GetCurrentThreadName;
using qel::Multithread::SetCurrentThreadName;

using qel::testing::SystemThreadName;

// Linux shows its tools 15 bytes of a name, Windows the whole description.
#if defined(_WIN32)
constexpr bool kSystemKeepsWholeNames = true;
#else
constexpr bool kSystemKeepsWholeNames = false;
#endif

// Each case runs on a thread of its own, which starts without a name.
template <class Body>
void OnNewThread(Body body) {
  std::thread([&] {
    EXPECT_EQ(GetCurrentThreadName(), "");
    body();
  }).join();
}

TEST(ThreadName, ReadsBackTheFullNameAndGivesTheSystemAWholeCharacterPrefix) {
  QEL_SKIP_WITHOUT_LOCALE(qel::testing::kUtf8Locale);
  qel::testing::ScopedLocale utf8(qel::testing::kUtf8Locale);
  struct Case {
    const char* name;
    const char* systemName;  // at most 15 bytes, never half a character
  };
  for (const Case& c : {
           Case{"scan importer", "scan importer"},
           Case{"octree builder for the whole cloud", "octree builder "},
           Case{"Punktwolke \xC3\xBC" "ber Stra\xC3\x9F" "e", "Punktwolke \xC3\xBC" "be"},
           Case{"Wolke \xE9\x9B\xB2\xE9\x9B\xB2\xE9\x9B\xB2", "Wolke \xE9\x9B\xB2\xE9\x9B\xB2\xE9\x9B\xB2"},
           Case{"Wolken \xE9\x9B\xB2\xE9\x9B\xB2\xE9\x9B\xB2", "Wolken \xE9\x9B\xB2\xE9\x9B\xB2"},
           Case{"emoji \xF0\x9F\x98\x80\xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
           Case{"", ""},
       }) {
    SCOPED_TRACE(c.name);
    OnNewThread([&] {
      SetCurrentThreadName(c.name);
      EXPECT_EQ(GetCurrentThreadName(), c.name);
      EXPECT_EQ(SystemThreadName(), kSystemKeepsWholeNames ? c.name : c.systemName);
    });
  }
}

// A locale of characters of one and two bytes in both systems' C runtimes
// (GB18030 holds GBK's characters with their two bytes).
#if defined(_WIN32)
constexpr const char* kDoubleByteLocale = qel::testing::kGbkLocale;
#else
constexpr const char* kDoubleByteLocale = qel::testing::kGb18030Locale;
#endif

// The name goes to the system through the locale's encoding: whole where
// the system keeps whole names, else cut after whole characters.
TEST(ThreadName, NameInADoubleByteLocaleReachesTheSystemInWholeCharacters) {
  qel::testing::ScopedLocale locale(kDoubleByteLocale);
  OnNewThread([] {
    const char* name = "\xB5\xE3\xD4\xC6 octree builder for the whole cloud";  // 点云 in GBK
    SetCurrentThreadName(name);
    EXPECT_EQ(GetCurrentThreadName(), name);
    const std::string utf8 = "\xE7\x82\xB9\xE4\xBA\x91 octree builder for the whole cloud";
    EXPECT_EQ(SystemThreadName(), kSystemKeepsWholeNames ? utf8 : utf8.substr(0, 15));
  });
}

TEST(ThreadName, LongNamesReachTheSystemAsItKeepsThem) {
  OnNewThread([] {
    const std::string name = "octree builder for the whole cloud";  // 34 characters
    SetCurrentThreadName(name.c_str());
    EXPECT_EQ(GetCurrentThreadName(), name.c_str());
    EXPECT_EQ(SystemThreadName(), kSystemKeepsWholeNames ? name : name.substr(0, 15));
  });
}

TEST(ThreadName, RenamingReplacesAndUndecodableTextLeavesTheNameAlone) {
  struct Case {
    const char* locale;
    const char* undecodable;
  };
  // glibc's "C" locale is ASCII; the Windows runtime's decodes every byte,
  // where a double-byte code page's lead byte without its trail does not.
#if defined(_WIN32)
  const Case undecodableBytes{qel::testing::kGbkLocale, "cut \xB0"};
#else
  const Case undecodableBytes{"C", "caf\xE9"};
#endif
  for (const Case& c : {Case{qel::testing::kUtf8Locale, "broken \xFF"}, undecodableBytes}) {
    if (c.locale == nullptr) continue;  // a locale the system's C runtime has not
    SCOPED_TRACE(c.locale);
    qel::testing::ScopedLocale locale(c.locale);
    OnNewThread([&] {
      SetCurrentThreadName("first");
      SetCurrentThreadName("second");
      EXPECT_EQ(GetCurrentThreadName(), "second");
      SetCurrentThreadName(c.undecodable);
      EXPECT_EQ(GetCurrentThreadName(), "second");
      EXPECT_EQ(SystemThreadName(), "second");
    });
  }
}

// The system name follows every call, also when the library's stored name
// is the same and someone else renamed the thread meanwhile.
TEST(ThreadName, EveryCallSetsTheSystemName) {
  OnNewThread([] {
    SetCurrentThreadName("scan importer");
    qel::testing::SetSystemThreadName("renamed");
    ASSERT_EQ(SystemThreadName(), "renamed");
    SetCurrentThreadName("scan importer");
    EXPECT_EQ(SystemThreadName(), "scan importer");
    EXPECT_EQ(GetCurrentThreadName(), "scan importer");
  });
}

// Windows keeps each thread's whole description and the name is read from
// there (GetThreadDescription), whoever set it; Linux keeps 15 bytes, so
// the library's own copy is the name.
TEST(ThreadName, IsTheDescriptionTheSystemKeepsWhereItKeepsWholeOnes) {
  OnNewThread([] {
    SetCurrentThreadName("scan importer");
    const std::string other = "renamed by another part of the process";
    qel::testing::SetSystemThreadName(other.c_str());
    EXPECT_EQ(GetCurrentThreadName(), kSystemKeepsWholeNames ? other.c_str() : "scan importer");
  });
}

TEST(ThreadName, FollowsTheLocaleEncoding) {
  qel::testing::ScopedLocale latin1(qel::testing::kLatin1Locale);
  OnNewThread([] {
    SetCurrentThreadName("\xE9t\xE9");  // "été" in ISO-8859-1
    EXPECT_EQ(GetCurrentThreadName(), "\xE9t\xE9");
    EXPECT_EQ(SystemThreadName(), "\xC3\xA9t\xC3\xA9");  // the system's tools read UTF-8
  });
}

TEST(ThreadName, EachThreadHasItsOwn) {
  // Set before the helper starts, so a name shared between threads would show up as "helper" in
  // the last check.
  SetCurrentThreadName("main of the test");
  std::string other;
  std::thread([&] {
    SetCurrentThreadName("helper");
    other = GetCurrentThreadName();
  }).join();
  EXPECT_EQ(other, "helper");
  EXPECT_EQ(GetCurrentThreadName(), "main of the test");
}

}  // namespace
