#include "qel/scope/scope_shared.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "qel/memory/exceptions.h"
#include "tests/support/heap_watch.h"
#include "qel/scope/scope_weak.h"

namespace {

using qel::ScopeAction;
using qel::ScopeShared;
using qel::ScopeWeak;

auto Logs(std::string& log, char name) {
  return [&log, name] { log += name; };
}

TEST(ScopeShared, OwnersRunTheActionOnce) {
  std::string log;
  {
    ScopeShared first(Logs(log, 'a'));
    ScopeShared second = first;
    first.Reset();
    EXPECT_FALSE(first.IsValid());
    log += '|';
    second.Reset();
    log += '|';
    second.Reset();
  }
  EXPECT_EQ(log, "|a|");

  for (bool throughCopy : {false, true}) {
    log.clear();
    ScopeShared first(Logs(log, 'a'));
    ScopeShared second = first;
    ScopeShared& runner = throughCopy ? second : first;
    ScopeShared& other = throughCopy ? first : second;
    runner.ExecuteNow();
    log += '|';
    EXPECT_FALSE(runner.IsValid());
    EXPECT_TRUE(other.IsValid());  // still holds the guard, now without actions
    other.Reset();
    EXPECT_EQ(log, "a|") << "through the copy: " << throughCopy;
  }

  log.clear();
  {
    ScopeShared first(Logs(log, 'a'));
    ScopeShared moved = ScopeShared(first);
    first.Drop();  // for every owner
    EXPECT_FALSE(first.IsValid());
    EXPECT_TRUE(moved.IsValid());
  }
  EXPECT_EQ(log, "");

  EXPECT_TRUE(ScopeShared(ScopeAction()).IsValid());  // a guard without actions
  ScopeShared none;
  EXPECT_FALSE(none.IsValid());
  none.ExecuteNow();
  none.Drop();
  EXPECT_FALSE(none.IsValid());
}

TEST(ScopeShared, ExceptionsOfTheAction) {
  struct ActionFailed {};
  std::string log;
  auto throwing = [&log] {
    log += 'a';
    throw ActionFailed();
  };

  // ExecuteNow lets it through, with or without other owners; the action is
  // gone either way.
  for (bool otherOwner : {false, true}) {
    log.clear();
    ScopeShared shared(throwing);
    ScopeWeak weak(shared);
    ScopeShared other = otherOwner ? shared : ScopeShared();
    EXPECT_THROW(shared.ExecuteNow(), ActionFailed);
    EXPECT_FALSE(shared.IsValid());
    EXPECT_EQ(weak.Lock().IsValid(), otherOwner);
    other.Reset();
    EXPECT_EQ(log, "a");
  }

  // The last owner's Reset and destructor discard it.
  log.clear();
  EXPECT_NO_THROW({
    ScopeShared reset(throwing);
    reset.Reset();
    ScopeShared destroyed(throwing);
  });
  EXPECT_EQ(log, "aa");
}

TEST(ScopeWeak, LocksOnlyWhileAnOwnerLives) {
  std::string log;
  ScopeShared shared(Logs(log, 'a'));
  ScopeWeak weak(shared);
  ScopeWeak assigned;
  EXPECT_FALSE(assigned.Lock().IsValid());
  assigned = shared;
  assigned = shared;  // the same guard again changes nothing

  ScopeShared locked = weak.Lock();
  EXPECT_TRUE(locked.IsValid());
  shared.Reset();
  EXPECT_EQ(log, "");  // the locked owner keeps it alive
  EXPECT_TRUE(assigned.Lock().IsValid());
  locked.Reset();
  EXPECT_EQ(log, "a");

  for (const ScopeWeak& reference : {weak, assigned}) EXPECT_FALSE(reference.Lock().IsValid());
  ScopeShared replacement(Logs(log, 'b'));
  weak = replacement;
  EXPECT_TRUE(weak.Lock().IsValid());
  weak.Reset();
  EXPECT_FALSE(weak.Lock().IsValid());
  EXPECT_FALSE(ScopeWeak(ScopeShared()).Lock().IsValid());
}

TEST(ScopeShared, OneLibraryBlockForGuardAndCounts) {
  qel::testing::HeapWatch heap;
  std::string log;
  {
    ScopeShared shared(Logs(log, 'a'));
    EXPECT_EQ(heap.requests, 1);
    ScopeShared copy = shared;
    ScopeWeak weak(copy);
    ScopeShared locked = weak.Lock();
    shared.Reset();
    copy.Reset();
    locked.Reset();
    EXPECT_EQ(heap.requests, 1);
    EXPECT_EQ(heap.frees, 0);  // the weak reference keeps the counts
  }
  EXPECT_EQ(heap.frees, 1);
  EXPECT_EQ(log, "a");

  // Exhaustion: nothing is created and the action is still the caller's.
  ScopeAction pending = Logs(log, 'p');
  heap.refuse = true;
  EXPECT_THROW((void)ScopeShared{std::move(pending)}, qel::Exception::E_NotEnoughMemory);
  heap.refuse = false;
  ASSERT_TRUE(pending);
  std::move(pending)();
  EXPECT_EQ(log, "ap");
}

// Eight threads copy, lock and reset their own owners and weak references
// of one guard while its original owner goes away: its action runs exactly
// once, after every owner is gone.
TEST(ScopeShared, ConcurrentOwnersAndWeakReferences) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> runs{0};
  std::atomic<int> ownersLeft{kThreads + 1};
  std::atomic<int> earlyRuns{0};
  ScopeShared original([&] {
    if (ownersLeft.load() != 0) earlyRuns.fetch_add(1);
    runs.fetch_add(1);
  });

  std::latch copied(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ScopeShared mine = original;
      ScopeWeak weak(mine);
      copied.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        ScopeShared copy = mine;
        ScopeShared locked = weak.Lock();
        EXPECT_TRUE(locked.IsValid());
        ScopeWeak again(locked);
        (round % 2 == 0 ? copy : locked).Reset();
      }
      // Let go, then keep locking until the guard is gone; a lock may still
      // succeed while other owners live, and then makes this thread an owner
      // again for a moment.
      ownersLeft.fetch_sub(1);
      if (t % 2 == 0) mine.Reset();
      else mine = ScopeShared();
      while (weak.Lock().IsValid()) std::this_thread::yield();
    });
  copied.arrive_and_wait();
  ownersLeft.fetch_sub(1);
  original.Reset();
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(earlyRuns.load(), 0);
}

}  // namespace
