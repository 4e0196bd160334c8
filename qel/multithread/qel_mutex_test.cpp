/*
 * Checks the mutex switched off, switched on, held recursively, contended by several threads and
 * swapped. A recursive mutex lets its owner in again, so the holding thread cannot tell by trying
 * whether the mutex is held. The tests ask a second thread instead, through a helper that starts
 * and joins it within the call.
 */
#include "qel/multithread/qel_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using qel::Multithread::QelMutex;

// Whether another thread could take `mutex` right now (it lets it go again).
bool FreeForAnotherThread(QelMutex& mutex) {
  bool taken = false;
  std::thread([&] {
    // The thread that took the mutex must also release it, so both happen in here; the join orders
    // this write of `taken` before the read that follows.
    taken = mutex.try_lock();
    if (taken) mutex.unlock();
  }).join();
  return taken;
}

TEST(QelMutex, UninitialisedLocksNothingUntilInit) {
  QelMutex mutex(false);
  EXPECT_FALSE(mutex.IsInit());
  EXPECT_FALSE(mutex.isInit());
  mutex.lock();
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_TRUE(FreeForAnotherThread(mutex));
  mutex.unlock();
  mutex.unlock();

  mutex.init();
  EXPECT_TRUE(mutex.IsInit());
  EXPECT_TRUE(mutex.isInit());
  mutex.lock();
  EXPECT_FALSE(FreeForAnotherThread(mutex));
  // A second init keeps the locked mutex: a fresh one would be free.
  mutex.init();
  EXPECT_FALSE(FreeForAnotherThread(mutex));
  mutex.unlock();
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(QelMutex, DefaultIsInitialisedAndRecursive) {
  QelMutex mutex;
  ASSERT_TRUE(mutex.IsInit());
  mutex.lock();
  ASSERT_TRUE(mutex.try_lock());
  mutex.lock();
  // Three holds were taken, by lock, try_lock and lock, so the probe fails at 3, 2 and 1 and
  // succeeds only after the third unlock.
  for (int held = 3; held > 0; --held) {
    EXPECT_FALSE(FreeForAnotherThread(mutex)) << "still held " << held << " times";
    mutex.unlock();
  }
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

TEST(QelMutex, ThreadsExcludeEachOther) {
  QelMutex mutex;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  long counter = 0;  // plain on purpose: only the mutex keeps it consistent
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        std::scoped_lock lock(mutex);
        // fetch_add returns the count from before this thread came in, so anything but 0 means
        // another thread was inside too.
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, long{kThreads} * kRounds);
}

TEST(QelMutex, SwapMovesTheMutexesAndLeavesBothUnlocked) {
  struct Case {
    const char* name;
    bool firstInit;
    bool secondInit;
  };
  for (const Case& c : {Case{"initialised with uninitialised", true, false},
                        Case{"uninitialised with initialised", false, true},
                        Case{"both initialised", true, true}, Case{"both uninitialised", false, false}}) {
    SCOPED_TRACE(c.name);
    QelMutex first(c.firstInit);
    QelMutex second(c.secondInit);
    // The caller holds the first mutex through the swap (it is recursive):
    // afterwards that hold belongs to the second object.
    first.lock();
    first.Swap(second);
    EXPECT_EQ(first.IsInit(), c.secondInit);
    EXPECT_EQ(second.IsInit(), c.firstInit);
    // With firstInit true, `second` now carries the caller's one hold and the probe fails; with
    // false it is uninitialised and the probe succeeds at once.
    EXPECT_EQ(FreeForAnotherThread(second), !c.firstInit);
    EXPECT_TRUE(FreeForAnotherThread(first));
    second.unlock();
    EXPECT_TRUE(FreeForAnotherThread(second));
  }
}

TEST(QelMutex, SwapWithItselfKeepsTheMutexUnlocked) {
  QelMutex mutex;
  mutex.Swap(mutex);
  EXPECT_TRUE(mutex.IsInit());
  EXPECT_TRUE(FreeForAnotherThread(mutex));
}

}  // namespace
