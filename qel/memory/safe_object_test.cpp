/*
 * Exercises the link between an object and its SafeRef references: a handle, counted by the object
 * and by each reference, that outlives the object and tells the references it is gone. The tests
 * cover deletion, empty and moved-from references, copies of an object, and many threads asking
 * for the handle at once.
 */
#include "qel/memory/safe_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "qel/memory/iobject.h"

namespace {

class Probe : public qel::IObject {
 public:
  explicit Probe(int initial) : value(initial) {}
  ~Probe() override = default;
  int value;
};

TEST(SafeRef, FindsTheObjectGoneAfterDelete) {
  auto* probe = new Probe(42);
  qel::SafeRef<Probe> first(probe);
  qel::SafeRef<Probe> second = first;
  qel::SafeRef<Probe> third;
  third.Reset(probe);
  EXPECT_EQ(first->value, 42);
  EXPECT_EQ(&third.Get(), probe);
  EXPECT_EQ(probe->GetSafeHandle()->count.load(), 4);  // the object plus three references

  delete probe;
  for (const auto* ref : {&first, &second, &third}) {
    EXPECT_EQ(ref->TryGet(), nullptr);
    EXPECT_FALSE(*ref);
    EXPECT_TRUE(ref->HasHandle());
    EXPECT_THROW((void)ref->Get(), qel::Exception::NullptrException);
  }
  // Dropping the last references frees the handle; the sanitizer builds
  // report it if it leaks or is freed twice.
}

TEST(SafeRef, EmptyReferenceRaisesAndMovesLeaveTheSourceEmpty) {
  qel::SafeRef<Probe> empty;
  EXPECT_THROW((void)*empty, qel::Exception::NullptrException);
  Probe probe(1);
  qel::SafeRef<Probe> ref(&probe);
  qel::SafeRef<Probe> moved(std::move(ref));
  EXPECT_FALSE(ref.HasHandle());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved->value, 1);
  moved.Reset(nullptr);
  EXPECT_FALSE(moved.HasHandle());
}

TEST(SafeObject, CopiesGetTheirOwnHandle) {
  Probe original(5);
  qel::SafeRef<Probe> ref(&original);
  // A handle stands for one object's lifetime. If the copy shared it, the fate of one object would
  // decide what references to the other see.
  Probe copy(original);
  EXPECT_NE(copy.GetSafeHandle(), original.GetSafeHandle());
  EXPECT_EQ(ref.TryGet(), &original);
}

TEST(SafeObject, SixteenThreadsAskingAtOnceShareOneHandle) {
  constexpr int kThreads = 16;
  for (int round = 0; round < 50; ++round) {
    auto* probe = new Probe(round);
    std::vector<qel::SafeRef<Probe>> refs(kThreads);
    std::vector<qel::SafeHandle*> seen(kThreads);
    // The barrier releases the sixteen threads together, so that their first GetSafeHandle calls
    // on the fresh object overlap.
    std::barrier start(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        seen[t] = probe->GetSafeHandle();
        refs[t].Reset(probe);
      });
    // Clearing the vector joins the threads, so their plain writes to seen and refs are complete
    // and visible before the checks below read them.
    threads.clear();
    for (qel::SafeHandle* handle : seen) EXPECT_EQ(handle, seen[0]);
    // Sixteen references and the object itself make 17; the bare GetSafeHandle calls add nothing
    // to the count.
    EXPECT_EQ(seen[0]->count.load(), kThreads + 1);
    delete probe;
    for (const auto& ref : refs) EXPECT_EQ(ref.TryGet(), nullptr);
  }
}

}  // namespace
