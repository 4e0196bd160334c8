#include "qel/scope/scope_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

#include "qel/memory/exceptions.h"
#include "tests/support/heap_watch.h"

namespace {

using qel::ScopeAction;
using qel::ScopeBase;

// Actions append their name to a log; '|' marks in the log show when a step
// of a case happened.
auto Logs(std::string& log, char name) {
  return [&log, name] { log += name; };
}

struct ActionFailed : std::runtime_error {
  ActionFailed() : std::runtime_error("action failed") {}
};

auto LogsAndThrows(std::string& log, char name) {
  return [&log, name] {
    log += name;
    throw ActionFailed();
  };
}

TEST(ScopeBase, RunOrders) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> run;
    const char* expected;
  };
  const Case cases[] = {
      {"last added runs first",
       [](std::string& log) {
         ScopeBase guard(Logs(log, '1'));
         guard.Add(Logs(log, '2')).Add(Logs(log, '3'));
       },
       "321"},
      {"grown past the inline slot",
       [](std::string& log) {
         ScopeBase guard;
         for (char name = 'a'; name <= 'j'; ++name) guard.Add(Logs(log, name));
       },
       "jihgfedcba"},
      {"operator<< runs the second guard first",
       [](std::string& log) { ScopeBase combined = ScopeBase(Logs(log, '1')) << ScopeBase(Logs(log, '2')); },
       "21"},
      {"AddFrom empties the source and runs its actions first",
       [](std::string& log) {
         ScopeBase guard(Logs(log, 'a'));
         ScopeBase source(Logs(log, 'x'));
         source.Add(Logs(log, 'y'));
         guard.AddFrom(std::move(source));
         EXPECT_FALSE(source.IsValid());  // NOLINT(bugprone-use-after-move): left empty
         log += '|';
       },
       "|yxa"},
      {"AddFrom into an empty guard, from an empty guard and from itself",
       [](std::string& log) {
         ScopeBase guard;
         ScopeBase source(Logs(log, 'x'));
         source.Add(Logs(log, 'y'));
         guard.AddFrom(std::move(source)).AddFrom(ScopeBase());
         guard.AddFrom(std::move(guard));
         log += '|';
       },
       "|yx"},
      {"empty actions are ignored",
       [](std::string& log) {
         ScopeBase guard{ScopeAction()};
         void (*none)() = nullptr;
         guard.Add(ScopeAction()).Add(none);
         log += guard.IsValid() ? 'v' : 'e';
         guard.Add(Logs(log, '1')).Add(ScopeAction());
         log += guard.IsValid() ? 'v' : 'e';
       },
       "ev1"},
      {"Drop discards without running",
       [](std::string& log) {
         ScopeBase guard(Logs(log, '1'));
         guard.Add(Logs(log, '2'));
         guard.Drop();
         log += guard.IsValid() ? 'v' : 'e';
         guard.Add(Logs(log, '3'));
       },
       "e3"},
      {"ExecuteNow runs everything once",
       [](std::string& log) {
         ScopeBase guard(Logs(log, '1'));
         guard.Add(Logs(log, '2'));
         guard.ExecuteNow();
         log += guard.IsValid() ? 'v' : 'e';
         guard.ExecuteNow();
       },
       "21e"},
      {"move construction takes the actions over",
       [](std::string& log) {
         ScopeBase source(Logs(log, '1'));
         source.Add(Logs(log, '2'));
         {
           ScopeBase target(std::move(source));
         }
         log += '|';
       },
       "21|"},
      {"move assignment runs the target's actions first",
       [](std::string& log) {
         ScopeBase target(Logs(log, 'a'));
         target.Add(Logs(log, 'b'));
         ScopeBase source(Logs(log, 'x'));
         target = std::move(source);
         log += '|';
         ScopeBase& self = target;
         target = std::move(self);  // assigning a guard to itself keeps its actions
         log += '|';
       },
       "ba||x"},
  };
  for (const Case& test : cases) {
    std::string log;
    test.run(log);
    EXPECT_EQ(log, test.expected) << test.name;
  }
}

TEST(ScopeBase, ExceptionsOfActions) {
  // ExecuteNow: the exception reaches the caller, the action that threw is
  // gone, the one not yet run stays pending for destruction.
  std::string log;
  {
    ScopeBase guard(Logs(log, '1'));
    guard.Add(LogsAndThrows(log, '2')).Add(Logs(log, '3'));
    EXPECT_THROW(guard.ExecuteNow(), ActionFailed);
    EXPECT_TRUE(guard.IsValid());
    log += '|';
  }
  EXPECT_EQ(log, "32|1");

  // A second ExecuteNow picks up where the first stopped.
  log.clear();
  {
    ScopeBase guard(Logs(log, '1'));
    guard.Add(LogsAndThrows(log, '2'));
    EXPECT_THROW(guard.ExecuteNow(), ActionFailed);
    guard.ExecuteNow();
    EXPECT_FALSE(guard.IsValid());
  }
  EXPECT_EQ(log, "21");

  // Destruction and move assignment run every action and let nothing out.
  log.clear();
  EXPECT_NO_THROW({
    ScopeBase guard(LogsAndThrows(log, '1'));
    guard.Add(LogsAndThrows(log, '2')).Add(Logs(log, '3'));
  });
  EXPECT_EQ(log, "321");
  log.clear();
  EXPECT_NO_THROW({
    ScopeBase target(Logs(log, 'a'));
    target.Add(LogsAndThrows(log, 'b'));
    target = ScopeBase(Logs(log, 'x'));
    log += '|';
  });
  EXPECT_EQ(log, "ba|x");
}

// Small enough to live inside the action itself, so that an addition made
// while it runs would land on it if it were still in the list.
struct Context {
  std::string log;
  ScopeBase guard;
};
struct Tagged {
  Context* context;
  char tag;
  void operator()() const { context->log += tag; }
};
struct AddsThree {
  Context* context;
  char tag;
  void operator()() const {
    context->log += context->guard.IsValid() ? 'v' : 'e';
    for (char name : {'x', 'y', 'z'}) context->guard.Add(Tagged{context, name});
    context->log += tag;  // its own state, after the list moved to the heap
  }
};

TEST(ScopeBase, ActionsThatAddActions) {
  // The only action has left the list before it starts, and the actions it
  // adds run next, in the same ExecuteNow.
  Context context;
  context.guard.Add(AddsThree{&context, 'A'});
  context.guard.ExecuteNow();
  EXPECT_FALSE(context.guard.IsValid());
  EXPECT_EQ(context.log, "eAzyx");

  std::string log;
  // Drop from inside an action discards what is still pending, not the
  // running action nor what is added afterwards; destruction runs additions
  // too.
  {
    ScopeBase guard(Logs(log, '1'));
    guard.Add([&guard, &log] {
      guard.Drop();
      guard.Add([&guard, &log] {
        log += guard.IsValid() ? 'v' : 'e';
        guard.Add(Logs(log, 'n'));
      });
    });
  }
  EXPECT_EQ(log, "en");
}

// The library allocator's requests, watched for the test's thread.
class ScopeBaseOnWatchedHeap : public ::testing::Test {
 protected:
  qel::testing::HeapWatch heap;
  std::string log;
};

TEST_F(ScopeBaseOnWatchedHeap, OneActionAllocatesNothing) {
  {
    // One action, moved around and run: no library allocation.
    ScopeBase guard(Logs(log, '1'));
    ScopeBase moved(std::move(guard));
    guard = std::move(moved);
    EXPECT_EQ(heap.requests, 0);
    guard.Add(ScopeAction());  // an empty action is ignored, and needs no storage
    guard.Add(std::function<void()>());
    EXPECT_EQ(heap.requests, 0);
    guard.Add(Logs(log, '2'));  // the second action needs storage
    EXPECT_EQ(heap.requests, 1);
  }
  EXPECT_EQ(heap.frees, 1);
  EXPECT_EQ(log, "21");
}

TEST_F(ScopeBaseOnWatchedHeap, ExhaustionWhileGrowingLeavesTheGuardAsItWas) {
  {
    ScopeBase inlineOnly(Logs(log, 'a'));
    ScopeBase onHeap(Logs(log, 'x'));
    onHeap.Add(Logs(log, 'y'));  // capacity two, full
    ScopeBase other(Logs(log, 'o'));
    ScopeAction pending = Logs(log, 'p');

    heap.refuse = true;
    EXPECT_THROW(inlineOnly.Add(std::move(pending)), qel::Exception::E_NotEnoughMemory);
    EXPECT_THROW(onHeap.Add(std::move(pending)), qel::Exception::E_NotEnoughMemory);
    EXPECT_THROW(onHeap.AddFrom(std::move(other)), qel::Exception::E_NotEnoughMemory);
    EXPECT_THROW((void)(std::move(inlineOnly) << std::move(other)), qel::Exception::E_NotEnoughMemory);
    heap.refuse = false;

    // Nothing lost: the refused action is still the caller's and every guard
    // holds what it held.
    ASSERT_TRUE(pending);
    std::move(pending)();
    EXPECT_TRUE(other.IsValid());  // NOLINT(bugprone-use-after-move): a refused move leaves it alone
    onHeap.ExecuteNow();
    log += '|';
    inlineOnly.ExecuteNow();
    log += '|';
  }
  EXPECT_EQ(log, "pyx|a|o");
}

}  // namespace
