#include "qel/base/no_destructor_internal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <type_traits>

namespace qel::detail {
namespace {

// Ends the process with status 3 from its destructor: a process that exits
// with 0 never destroyed it.
struct EndsTheProcessWhenDestroyed {
  ~EndsTheProcessWhenDestroyed() { ::_exit(3); }
};

TEST(NoDestructor, HoldsTheObjectItWasGiven) {
  NoDestructor<std::string> text(3, 'x');
  EXPECT_EQ(*text, "xxx");
  text->push_back('y');
  EXPECT_EQ(text.Get()->size(), 4u);
  static_assert(std::is_trivially_destructible_v<NoDestructor<std::string>>);
}

TEST(NoDestructor, ObjectOutlivesTheExitOfTheProcess) {
  // The same exit with an ordinary static shows what the test would see.
  EXPECT_EXIT(
      {
        static EndsTheProcessWhenDestroyed ordinary;
        std::exit(0);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        static NoDestructor<EndsTheProcessWhenDestroyed> neverDestroyed;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qel::detail
