#include "qel/multithread/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "qel/io/text/locale_test_support.h"

namespace {

using qel::Multithread::GetCurrentThreadName;
using qel::Multithread::SetCurrentThreadName;

std::string SystemThreadName() {
  char name[64] = {};
  EXPECT_EQ(pthread_getname_np(pthread_self(), name, sizeof name), 0);
  return name;
}

// Each case runs on a thread of its own, which starts without a name.
template <class Body>
void OnNewThread(Body body) {
  std::thread([&] {
    EXPECT_EQ(GetCurrentThreadName(), "");
    body();
  }).join();
}

TEST(ThreadName, ReadsBackTheFullNameAndGivesTheSystemAWholeCharacterPrefix) {
  qel::IO::testing::ScopedLocale utf8(qel::IO::testing::kUtf8Locale);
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
      EXPECT_EQ(SystemThreadName(), c.systemName);
    });
  }
}

TEST(ThreadName, RenamingReplacesAndUndecodableTextLeavesTheNameAlone) {
  struct Case {
    const char* locale;
    const char* undecodable;
  };
  for (const Case& c : {Case{qel::IO::testing::kUtf8Locale, "broken \xFF"}, Case{"C", "caf\xE9"}}) {
    SCOPED_TRACE(c.locale);
    qel::IO::testing::ScopedLocale locale(c.locale);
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
    ASSERT_EQ(pthread_setname_np(pthread_self(), "renamed"), 0);
    SetCurrentThreadName("scan importer");
    EXPECT_EQ(SystemThreadName(), "scan importer");
    EXPECT_EQ(GetCurrentThreadName(), "scan importer");
  });
}

TEST(ThreadName, FollowsTheLocaleEncoding) {
  qel::IO::testing::ScopedLocale latin1(qel::IO::testing::kLatin1Locale);
  OnNewThread([] {
    SetCurrentThreadName("\xE9t\xE9");  // "été" in ISO-8859-1
    EXPECT_EQ(GetCurrentThreadName(), "\xE9t\xE9");
    EXPECT_EQ(SystemThreadName(), "\xC3\xA9t\xC3\xA9");  // the system's tools read UTF-8
  });
}

TEST(ThreadName, EachThreadHasItsOwn) {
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
