#include "qel/memory/exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/memory/handle_exception.h"
#include "qel/process/process_test_support.h"
#include "tests/support/heap_watch.h"

namespace {

using namespace qel::Exception;

TEST(Exceptions, WithoutMessageWhatGivesTheQualifiedClassName) {
  EXPECT_STREQ(NullptrException().what(), "qel::Exception::NullptrException");
  EXPECT_STREQ(E_NotEnoughMemory().what(), "qel::Exception::E_NotEnoughMemory");
  EXPECT_STREQ(E_TbbTasksCancelled().what(), "qel::Exception::E_TbbTasksCancelled");
  EXPECT_STREQ(CriticalException().what(), "qel::Exception::CriticalException");
  // The dynamic class counts, not the static type of the reference.
  const ExceptionBase& base = E_StopParallelLoop();
  EXPECT_STREQ(base.what(), "qel::Exception::E_StopParallelLoop");
}

// The first what() of each class, in a process whose runtime heap refuses
// every request from then on: the names come out readable all the same.
TEST(Exceptions, ClassNamesNeedNoMemoryAtTheFirstWhat) {
  const qel::testing::ProgramRun run = qel::testing::RunProgram(QEL_EXCEPTION_NAMES_PROGRAM, {});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "qel::Exception::ExceptionBase",
                           "qel::Exception::NullptrException",
                           "qel::Exception::CriticalException",
                           "qel::Exception::E_NotEnoughMemory",
                           "qel::Exception::E_TbbTasksCancelled",
                           "qel::Exception::E_StopParallelLoop",
                       }));
}

TEST(Exceptions, SehTextIsFormattedWithEightHexDigits) {
  EXPECT_STREQ(E_SEHException(0xC0000005u).what(), "SEH exception ERROR: 0xc0000005. An exception has been thrown!");
  EXPECT_STREQ(E_SEHException(0).what(), "SEH exception ERROR: 0x00000000. An exception has been thrown!");
  // The {:08x} format pads on the left, so 0x1D still fills eight digits.
  EXPECT_STREQ(E_SEHException(0x1Du).what(), "SEH exception ERROR: 0x0000001d. An exception has been thrown!");
}

TEST(Exceptions, SehCopyOutlivesItsSource) {
  auto source = std::make_unique<E_SEHException>(0xC0000094u);
  E_SEHException copy(*source);
  E_SEHException assigned(1);
  assigned = *source;
  // Destroying the source before the reads matters: a copy still pointing at the source's m_text
  // would now read freed memory.
  source.reset();
  EXPECT_STREQ(copy.what(), "SEH exception ERROR: 0xc0000094. An exception has been thrown!");
  EXPECT_STREQ(assigned.what(), copy.what());
}

TEST(Exceptions, HeapAllocatedExceptionsUseTheLibraryHeap) {
  qel::testing::HeapWatch heap;
  ExceptionBase* thrown = new E_SEHException(7);  // its text stays on the C library's heap
  EXPECT_EQ(heap.requests, 1);
  EXPECT_NE(std::string(thrown->what()).find("0x00000007"), std::string::npos);
  // Deleting through the base pointer relies on the virtual destructor, which also destroys the
  // derived class's m_text.
  delete thrown;
  EXPECT_EQ(heap.frees, 1);
}

// Taking the exception by value keeps its exact class, since throw uses the static type of its
// operand. An exception leaving the inner handler is not caught again by the same try, so it
// reaches the outer handler and gives true; an absorbed one falls through to false.
template <class Thrown>
bool HandleExceptionRethrows(Thrown thrown) {
  try {
    try {
      throw thrown;
    } catch (...) {
      qel::HandleException();
    }
  } catch (...) {
    return true;
  }
  return false;
}

TEST(HandleException, RethrowsExactlyTheCriticalClasses) {
  EXPECT_TRUE(HandleExceptionRethrows(E_NotEnoughMemory()));
  EXPECT_TRUE(HandleExceptionRethrows(E_TbbTasksCancelled()));
  EXPECT_TRUE(HandleExceptionRethrows(CriticalException()));
  EXPECT_FALSE(HandleExceptionRethrows(NullptrException()));
  // A translated hardware fault derives directly from ExceptionBase, not CriticalException, so it
  // is absorbed.
  EXPECT_FALSE(HandleExceptionRethrows(E_SEHException(0xC0000005u)));
  EXPECT_FALSE(HandleExceptionRethrows(ExceptionBase()));
  EXPECT_FALSE(HandleExceptionRethrows(E_StopParallelLoop()));
  EXPECT_FALSE(HandleExceptionRethrows(std::runtime_error("ordinary")));
  // Types outside the hierarchy, even a plain int, are absorbed too.
  EXPECT_FALSE(HandleExceptionRethrows(42));
}

TEST(HandleException, RethrowsTheSameObject) {
  try {
    try {
      throw E_NotEnoughMemory();
    } catch (...) {
      qel::HandleException();
    }
  } catch (const CriticalException& e) {
    EXPECT_STREQ(e.what(), "qel::Exception::E_NotEnoughMemory");
    // Returning here keeps the test from reaching FAIL, which catches the case where nothing was
    // thrown again.
    return;
  }
  FAIL() << "not rethrown as CriticalException";
}

}  // namespace
