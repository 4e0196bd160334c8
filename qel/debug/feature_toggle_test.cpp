/*
 * Checks toggles and the process-wide service through their public calls: which source decides a
 * state, how long a cached state lasts, and what the registry does with duplicate names and dead
 * entries. A test sets up its sources through the fixture, builds toggles on the stack, then
 * compares the toggles' answers with the service's. Because a toggle keeps its first answer, the
 * order of setup, query and invalidation is part of what is tested. Where a delegate matters, a
 * recording one logs the calls it receives, so a test can also tell that no call was made.
 */
#include "qel/debug/feature_toggle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel/debug/feature_toggle_service.h"
#include "qel/memory/exceptions.h"
#include "qel/process/command_line.h"
#include "tests/support/system_facts.h"

namespace {

using qel::Debug::EFeatureToggleType;
using qel::Debug::FeatureToggle;
using qel::Debug::GetFeatureToggleSrv;
using qel::Debug::IFeatureToggle;

// The service lives for the whole process and its registry only grows: every
// test works with names of its own, and leaves the command line, the
// delegate and the restricted switch as it found them.
class FeatureToggleTest : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, so a delegate on the test's stack is already
  // destroyed here; the service refers to it by handle, which makes clearing it late harmless.
  void TearDown() override {
    qel::SetCmdLine(nullptr);
    GetFeatureToggleSrv().SetDelegate(nullptr);
    GetFeatureToggleSrv().SetRestrictedFeaturesAllowed(false);
    for (const std::string& name : m_variables) qel::testing::RemoveEnvironmentEntry(name.c_str());
  }

  // Remembers the name for TearDown. A name set twice is remembered twice, so its second removal
  // finds no entry.
  void SetEnvironment(const std::string& name, const char* value) {
    qel::testing::SetEnvironmentEntry(name.c_str(), value);
    m_variables.push_back(name);
  }

  // Takes the arguments without the program name and puts one in front, as in main's argv. The
  // pointers are collected after the insertion, which may move the strings, and they are valid
  // only during this call.
  static void InstallCommandLine(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "program");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    qel::ParseCmdLine(static_cast<int>(argv.size()), argv.data());
  }

 private:
  std::vector<std::string> m_variables;
};

// Gives the same answer for every toggle. The names are copied into the logs, so they stay
// readable after the toggle is destroyed; the length of `asked` shows how many queries got past
// the cached states.
class RecordingDelegate : public qel::Debug::IFeatureToggleDelegate {
 public:
  explicit RecordingDelegate(std::optional<bool> answer) : m_answer(answer) {}
  std::optional<bool> GetFeatureState(IFeatureToggle& toggle) override {
    asked.push_back(std::string(toggle.GetName()));
    return m_answer;
  }
  void OnFeatureStateSet(IFeatureToggle& toggle, bool enabled) override {
    told.push_back(std::string(toggle.GetName()) + (enabled ? "=on" : "=off"));
  }
  std::vector<std::string> asked;
  std::vector<std::string> told;

 private:
  std::optional<bool> m_answer;
};

// The whole value has to match, in any letter case: " on" and "10" contain an accepted word but
// stay off. Each case has a toggle name of its own, so no cached state or registry entry carries
// over from the case before.
TEST_F(FeatureToggleTest, EnvironmentValuesThatSwitchOn) {
  const struct {
    const char* value;
    bool enabled;
  } cases[] = {{"on", true},   {"On", true},   {"ENABLED", true}, {"enabled", true}, {"1", true},
               {"0", false},   {"off", false}, {"yes", false},    {"", false},       {" on", false},
               {"on ", false}, {"10", false}};
  int index = 0;
  for (const auto& c : cases) {
    const std::string name = "EnvToggle" + std::to_string(index++);
    SetEnvironment(name, c.value);
    FeatureToggle toggle(name, EFeatureToggleType::Standard);
    EXPECT_EQ(toggle.IsFeatureEnabled(), c.enabled) << "value '" << c.value << "'";
  }
  FeatureToggle unset("EnvToggleUnset", EFeatureToggleType::Standard);
  EXPECT_FALSE(unset.IsFeatureEnabled());
  // The service tells "no source answers" (empty) apart from "off"; the toggle itself turns both
  // into false.
  EXPECT_EQ(GetFeatureToggleSrv().GetFeatureState("EnvToggleUnset"), std::nullopt);
}

// CmdBare is off by its variable but on by the token "cmdbare", which matches in another letter
// case. CmdValued is on although its value is "no": being named is enough.
TEST_F(FeatureToggleTest, CommandLineSwitchWinsOverTheEnvironment) {
  SetEnvironment("CmdBare", "0");
  InstallCommandLine({"--other", "cmdbare", "CmdValued=no"});
  FeatureToggle bare("CmdBare", EFeatureToggleType::Standard);
  FeatureToggle valued("CmdValued", EFeatureToggleType::Standard);
  FeatureToggle prefix("CmdBar", EFeatureToggleType::Standard);  // a prefix of a token is no switch
  EXPECT_TRUE(bare.IsFeatureEnabled());
  EXPECT_TRUE(valued.IsFeatureEnabled());
  EXPECT_FALSE(prefix.IsFeatureEnabled());
}

TEST_F(FeatureToggleTest, StateIsCachedUntilInvalidatedOrForced) {
  SetEnvironment("CachedToggle", "on");
  FeatureToggle toggle("CachedToggle", EFeatureToggleType::Standard);
  EXPECT_TRUE(toggle.IsFeatureEnabled());
  SetEnvironment("CachedToggle", "off");
  // The variable already says "off", but the first answer is cached and the sources are not read
  // again until Invalidate.
  EXPECT_TRUE(toggle.IsFeatureEnabled());
  toggle.Invalidate();
  EXPECT_FALSE(toggle.IsFeatureEnabled());
  toggle.SetFeatureEnabled(true);
  EXPECT_TRUE(toggle.IsFeatureEnabled());
  // A forced state lives in the same cache, so invalidating drops it too and the variable's "off"
  // counts again.
  toggle.Invalidate();
  EXPECT_FALSE(toggle.IsFeatureEnabled());
}

// The view ends in the middle of `text`, with no terminator after its eighth character. A name
// read on to the terminator would be "ViewNameAndMore", for which no variable is set, and the
// toggle would be off.
TEST_F(FeatureToggleTest, NameIsExactlyTheViewsCharacters) {
  const std::string text = "ViewNameAndMore";
  SetEnvironment("ViewName", "1");
  FeatureToggle toggle(std::string_view(text).substr(0, 8), EFeatureToggleType::Standard);
  EXPECT_EQ(toggle.GetName(), "ViewName");
  EXPECT_TRUE(toggle.IsFeatureEnabled());
  EXPECT_EQ(toggle.GetType(), EFeatureToggleType::Standard);
}

TEST_F(FeatureToggleTest, DelegateDecidesWhileItLives) {
  InstallCommandLine({"DelegateOff", "DelegateEmpty"});
  FeatureToggle on("DelegateOn", EFeatureToggleType::Standard);
  FeatureToggle off("DelegateOff", EFeatureToggleType::Standard);
  EXPECT_TRUE(off.IsFeatureEnabled());

  auto yes = std::make_unique<RecordingDelegate>(true);
  GetFeatureToggleSrv().SetDelegate(yes.get());  // invalidates: the next query asks the delegate
  EXPECT_TRUE(on.IsFeatureEnabled());
  // Answered from the cache: the delegate is asked once for two queries.
  EXPECT_TRUE(on.IsFeatureEnabled());
  EXPECT_EQ(yes->asked, std::vector<std::string>{"DelegateOn"});

  RecordingDelegate no(false);
  GetFeatureToggleSrv().SetDelegate(&no);
  EXPECT_FALSE(off.IsFeatureEnabled());

  RecordingDelegate empty(std::nullopt);
  GetFeatureToggleSrv().SetDelegate(&empty);
  FeatureToggle emptyToggle("DelegateEmpty", EFeatureToggleType::Standard);
  EXPECT_FALSE(emptyToggle.IsFeatureEnabled()) << "an empty answer is off, whatever the command line says";
  // The service passes the delegate's empty answer on unchanged and does not go on to the command
  // line, which does name this toggle.
  EXPECT_EQ(GetFeatureToggleSrv().GetFeatureState("DelegateEmpty"), std::nullopt);

  GetFeatureToggleSrv().SetDelegate(nullptr);
  EXPECT_TRUE(off.IsFeatureEnabled()) << "without a delegate the command line decides again";

  GetFeatureToggleSrv().SetDelegate(yes.get());
  yes.reset();  // a destroyed delegate counts as none
  off.Invalidate();
  EXPECT_TRUE(off.IsFeatureEnabled());
}

TEST_F(FeatureToggleTest, RestrictedTogglesAreOffAndUnlistedUntilAllowed) {
  InstallCommandLine({"RestrictedB"});
  FeatureToggle restricted("RestrictedB", EFeatureToggleType::Restricted);
  FeatureToggle open("RestrictedA", EFeatureToggleType::Experimental);
  // Keeps only this test's names, since the registry also holds entries of other tests.
  // RestrictedA is listed although it is off: listing depends on the type, not on the state.
  const auto listed = [] {
    std::vector<std::string> names;
    GetFeatureToggleSrv().ForEachFeatureToggle([&](IFeatureToggle& toggle) {
      if (toggle.GetName().starts_with("Restricted")) names.push_back(std::string(toggle.GetName()));
    });
    return names;
  };
  EXPECT_FALSE(restricted.IsFeatureEnabled());
  EXPECT_EQ(listed(), std::vector<std::string>{"RestrictedA"});
  GetFeatureToggleSrv().SetRestrictedFeaturesAllowed(true);
  EXPECT_TRUE(GetFeatureToggleSrv().AreRestrictedFeaturesAllowed());
  EXPECT_TRUE(restricted.IsFeatureEnabled());
  EXPECT_EQ(listed(), (std::vector<std::string>{"RestrictedA", "RestrictedB"}));
}

// The toggles are built out of order, so the order visited comes from the names alone: "ListA"
// precedes "ListAa" as its prefix, and "ListZ" precedes "Lista" because 'Z' (0x5A) is less than
// 'a' (0x61). Restricted toggles are allowed so that `a` is visited.
TEST_F(FeatureToggleTest, ListingIsInByteOrderAndFirstOfANameWins) {
  FeatureToggle b("ListB", EFeatureToggleType::Standard);
  FeatureToggle a("ListA", EFeatureToggleType::Restricted);
  FeatureToggle aa("ListAa", EFeatureToggleType::Standard);
  FeatureToggle upper("ListZ", EFeatureToggleType::Standard);
  FeatureToggle lower("Lista", EFeatureToggleType::Standard);
  FeatureToggle second("ListB", EFeatureToggleType::Diagnostic);
  GetFeatureToggleSrv().SetRestrictedFeaturesAllowed(true);
  std::vector<const IFeatureToggle*> visited;
  GetFeatureToggleSrv().ForEachFeatureToggle([&](IFeatureToggle& toggle) {
    if (toggle.GetName().starts_with("List")) visited.push_back(&toggle);
  });
  EXPECT_EQ(visited, (std::vector<const IFeatureToggle*>{&a, &aa, &b, &upper, &lower}));

  // The unregistered second ListB follows the entry of the first.
  GetFeatureToggleSrv().SetFeatureState("ListB", true);
  EXPECT_TRUE(b.IsFeatureEnabled());
  // Forcing by name reaches only the filed toggle's cached state. `second` asks the sources, none
  // of which answers, and so is off.
  EXPECT_FALSE(second.IsFeatureEnabled());
  GetFeatureToggleSrv().ForEachFeatureToggle({});  // an empty visitor is allowed
}

TEST_F(FeatureToggleTest, SetFeatureStateForcesAndTellsTheDelegateOnce) {
  FeatureToggle toggle("ForcedToggle", EFeatureToggleType::Restricted);
  RecordingDelegate delegate(false);
  GetFeatureToggleSrv().SetDelegate(&delegate);
  GetFeatureToggleSrv().SetFeatureState("NoSuchToggle", true);
  EXPECT_TRUE(delegate.told.empty());
  GetFeatureToggleSrv().SetFeatureState("ForcedToggle", true);
  EXPECT_EQ(delegate.told, std::vector<std::string>{"ForcedToggle=on"});
  EXPECT_TRUE(toggle.IsFeatureEnabled()) << "forcing works for restricted toggles too";
  // Forcing fills the cached state, so the query above never reached the delegate, whose answer
  // would have been off.
  EXPECT_TRUE(delegate.asked.empty());
}

// DeadB lies between DeadA and DeadC in name order, so a pass that stopped at the dead entry would
// leave DeadC on. Both neighbours are forced on because no source names them: off afterwards
// proves that they were invalidated.
TEST_F(FeatureToggleTest, DestroyedTogglesAreDeadEntries) {
  FeatureToggle before("DeadA", EFeatureToggleType::Standard);
  FeatureToggle after("DeadC", EFeatureToggleType::Standard);
  before.SetFeatureEnabled(true);
  after.SetFeatureEnabled(true);
  auto doomed = std::make_unique<FeatureToggle>("DeadB", EFeatureToggleType::Standard);
  doomed.reset();

  // A dead entry reads as false, not as empty, which would mean that no source answers.
  EXPECT_EQ(GetFeatureToggleSrv().GetFeatureState("DeadB"), false);
  EXPECT_THROW(GetFeatureToggleSrv().SetFeatureState("DeadB", true), qel::Exception::NullptrException);
  // Invalidation passes over the dead entry: no throw, and the toggles after it are invalidated too.
  EXPECT_NO_THROW(GetFeatureToggleSrv().SetRestrictedFeaturesAllowed(true));
  EXPECT_FALSE(before.IsFeatureEnabled());
  EXPECT_FALSE(after.IsFeatureEnabled());
  EXPECT_NO_THROW(GetFeatureToggleSrv().SetDelegate(nullptr));
}

TEST_F(FeatureToggleTest, ToggleBuiltAgainUnderADeadNameTakesItOver) {
  InstallCommandLine({"--Reloaded", "Reloaded"});
  auto first = std::make_unique<FeatureToggle>("Reloaded", EFeatureToggleType::Standard);
  FeatureToggle duplicate("Reloaded", EFeatureToggleType::Standard);  // the name is taken: not filed
  first.reset();
  // The command line names it, but the lookup by name ends at the dead entry before any source is
  // asked.
  EXPECT_FALSE(duplicate.IsFeatureEnabled()) << "the first toggle's entry is dead now";

  FeatureToggle reloaded("Reloaded", EFeatureToggleType::Standard);  // a plugin loaded again
  EXPECT_TRUE(reloaded.IsFeatureEnabled());
  int visits = 0;
  GetFeatureToggleSrv().ForEachFeatureToggle([&](IFeatureToggle& toggle) {
    if (toggle.GetName() == "Reloaded") {
      EXPECT_EQ(&toggle, &reloaded);
      ++visits;
    }
  });
  // The new toggle replaced the dead entry under the same name, so the name is visited once, and
  // `duplicate`, though alive, is not.
  EXPECT_EQ(visits, 1);
}

}  // namespace
