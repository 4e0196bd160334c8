#include "qel/faults/library_mutex_internal.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// Built into this test program from the library's own source (the accessor
// is not exported): the object is initialised by the time ordinary statics
// and tests run, and every call gives that one object.
TEST(LibraryMutex, IsOneInitialisedRecursiveMutex) {
  qel::Multithread::QelMutex& mutex = qel::Multithread::GetLibraryMutex();
  EXPECT_EQ(&mutex, &qel::Multithread::GetLibraryMutex());
  ASSERT_TRUE(mutex.IsInit());
  std::scoped_lock outer(mutex);
  std::scoped_lock inner(qel::Multithread::GetLibraryMutex());
  bool takenElsewhere = true;
  std::thread([&] {
    takenElsewhere = mutex.try_lock();
    if (takenElsewhere) mutex.unlock();
  }).join();
  EXPECT_FALSE(takenElsewhere);
}

}  // namespace
