// Initialisation by prioritised extensions, and teardown, with real modules.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin_test_support.h"
#include "qel/io/plugins/basic_init_extension.h"
#include "qel/io/plugins/plugin_mgr.h"

namespace {

using qel::IO::PluginMgr;
using qel::IO::PluginOwner;
using qel::testing::IsLoaded;
using qel::testing::RecordPluginEvent;
using qel::testing::TakePluginEvents;
using qel::testing::TestPlugin;

// Converts one character at a time, so only plain ASCII text such as "QelTen" comes through
// unchanged.
std::string Narrow(const qel::WString& text) { return std::string(text.begin(), text.end()); }

// What a test extension does at each step: the status it returns, or throws.
struct ExtensionScript {
  // With the default status below, `{1000}` is a complete script: priority 1000, and each step
  // answers 0, which lets the run go on.
  int priority;
  std::function<int(const std::string& step)> status = [](const std::string&) { return 0; };
};

// The extension factories are process-wide and cannot be removed, so the
// tests register one factory per slot once; a slot makes an extension only
// while a test has given it a script, and otherwise returns none, which the
// manager passes over.
constexpr int kSlots = 3;
// Read by slot index whenever a run calls the factories, so a test must fill it before
// InitializeLastLoadedPlugins.
std::vector<ExtensionScript> g_scripts;

// Writes each step and its own deletion to the event log that the plugins also use, so one list
// shows how the two interleave. An owner appears under its name, a plugin object under its
// priority.
class ScriptedExtension final : public PluginMgr::IInitExtension {
 public:
  explicit ScriptedExtension(ExtensionScript script) : m_script(std::move(script)) {}
  ~ScriptedExtension() override { RecordPluginEvent(Label() + " deleted"); }
  int GetPriority() override { return m_script.priority; }
  int InitOwner(PluginOwner& owner) override { return Step("InitOwner " + Narrow(owner.GetName())); }
  int InitPlugin(qel::IPlugin& plugin) override { return Step("InitPlugin " + std::to_string(plugin.GetPriority())); }

 private:
  std::string Label() const {
    std::string label("E");
    label += std::to_string(m_script.priority);
    return label;
  }
  // Records before it asks the script, so a step that stops the run or throws still appears in the
  // log. The script sees the step without the label: "InitPlugin 5", not "E2000 InitPlugin 5".
  int Step(const std::string& step) {
    RecordPluginEvent(Label() + " " + step);
    return m_script.status(step);
  }
  ExtensionScript m_script;
};

class PluginInitialization : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static local makes the registration happen once per process even if the suite is set up
    // again; a second round would give each script two extensions.
    static const bool registered = [] {
      for (int slot = 0; slot < kSlots; ++slot)
        PluginMgr::AddInitExtension([slot]() -> std::unique_ptr<PluginMgr::IInitExtension> {
          // Checked at each run, not at registration: with one script set, slots 1 and 2 return
          // none.
          if (slot >= static_cast<int>(g_scripts.size())) return nullptr;
          return std::make_unique<ScriptedExtension>(g_scripts[slot]);
        });
      return true;
    }();
    (void)registered;
  }
  // The previous test's manager is a fixture member and is destroyed after TearDown, so its
  // plugins' destruction events are still in the log here.
  void SetUp() override { TakePluginEvents(); }

  // The run's events, with the deletions of its extensions (whose order
  // among themselves is no contract) sorted at the end.
  static std::vector<std::string> TakeRunEvents() {
    std::vector<std::string> events = TakePluginEvents();
    // Stable, because the order of the remaining events is what the tests compare; only the
    // deletions may be reordered.
    auto deletions = std::stable_partition(events.begin(), events.end(),
                                           [](const std::string& event) { return !event.ends_with(" deleted"); });
    std::sort(deletions, events.end());
    return events;
  }
  // Scripts may hold references to locals of the test body, which has ended by now; with the list
  // empty, no later run can call them.
  void TearDown() override { g_scripts.clear(); }

  // The order of the stems is the registration order that the tests rely on.
  void Load(std::initializer_list<const char*> stems) {
    for (const char* stem : stems) ASSERT_TRUE(m_manager.LoadPlugin(TestPlugin(stem))) << stem;
    TakePluginEvents();  // the plugins' creation
  }

  PluginMgr m_manager;
};

TEST_F(PluginInitialization, RunsExtensionsThenPluginsByDescendingPriority) {
  // Neither the slot order of the extensions nor the load order of the plugins below is the
  // expected one, so only sorting by priority can produce the events.
  g_scripts = {{1000}, {2000}, {1001}};
  Load({"QelFive", "QelTen"});
  EXPECT_EQ(m_manager.InitializeLastLoadedPlugins(), 0);
  EXPECT_EQ(TakeRunEvents(), (std::vector<std::string>{
                                    "E2000 InitPlugin 10", "E2000 InitOwner QelTen",
                                    "E2000 InitPlugin 5", "E2000 InitOwner QelFive",
                                    "E1001 InitPlugin 10", "E1001 InitOwner QelTen",
                                    "E1001 InitPlugin 5", "E1001 InitOwner QelFive",
                                    // the built-in extension, 1000, comes before the application's 1000
                                    "QelTen:Initialize", "QelFive:Initialize",
                                    "E1000 InitPlugin 10", "E1000 InitOwner QelTen",
                                    "E1000 InitPlugin 5", "E1000 InitOwner QelFive",
                                    "E1000 deleted", "E1001 deleted", "E2000 deleted",
                                }));
  EXPECT_EQ(m_manager.InitializeLastLoadedPlugins(), 0);
  EXPECT_EQ(TakeRunEvents(), (std::vector<std::string>{"E1000 deleted", "E1001 deleted", "E2000 deleted"}))
      << "with nothing pending, every extension is still made and deleted";
}

TEST_F(PluginInitialization, EqualPrioritiesKeepRegistrationOrder) {
  // Both plugins of priority 10 are loaded against their alphabetical order, so a sort by name
  // would not pass.
  Load({"QelTenToo", "QelFive", "QelTen"});
  EXPECT_EQ(m_manager.InitializeLastLoadedPlugins(), 0);
  EXPECT_EQ(TakePluginEvents(),
            (std::vector<std::string>{"QelTenToo:Initialize", "QelTen:Initialize", "QelFive:Initialize"}));
}

TEST_F(PluginInitialization, StopStatusEndsTheRunAndKeepsEveryOwnerPending) {
  bool stop = true;
  // Only 2, kStopInitialization, ends a run. The 1 returned for the other steps shows that a
  // status other than 0 does not stop it.
  g_scripts = {{2000, [&stop](const std::string& step) { return stop && step == "InitPlugin 5" ? 2 : 1; }}};
  Load({"QelTen", "QelFive"});
  EXPECT_EQ(m_manager.InitializeLastLoadedPlugins(), 1);
  // Ends before "InitOwner QelFive", and no plugin is initialised, because the built-in extension
  // of priority 1000 would have come after this one.
  EXPECT_EQ(TakePluginEvents(), (std::vector<std::string>{"E2000 InitPlugin 10", "E2000 InitOwner QelTen",
                                                          "E2000 InitPlugin 5", "E2000 deleted"}));

  // The script holds `stop` by reference, so the next run uses the new value. That run starts from
  // the beginning, repeating the steps QelTen has already been through.
  stop = false;
  EXPECT_EQ(m_manager.InitializeLastLoadedPlugins(), 0);
  EXPECT_EQ(TakePluginEvents(), (std::vector<std::string>{"E2000 InitPlugin 10", "E2000 InitOwner QelTen",
                                                          "E2000 InitPlugin 5", "E2000 InitOwner QelFive",
                                                          "QelTen:Initialize", "QelFive:Initialize",
                                                          "E2000 deleted"}));
}

TEST_F(PluginInitialization, ExceptionOfAStepDeletesTheExtensionsAndKeepsOwnersPending) {
  bool fail = true;
  g_scripts = {{2000, [&fail](const std::string& step) {
                  // Thrown from the second step, after InitPlugin succeeded, so the retry below
                  // shows that a half-treated owner is taken up again from its first step.
                  if (fail && step == "InitOwner QelTen") throw std::runtime_error("extension failed");
                  return 0;
                }}};
  Load({"QelTen"});
  EXPECT_THROW((void)m_manager.InitializeLastLoadedPlugins(), std::runtime_error);
  EXPECT_EQ(TakePluginEvents(),
            (std::vector<std::string>{"E2000 InitPlugin 10", "E2000 InitOwner QelTen", "E2000 deleted"}));
  fail = false;
  EXPECT_EQ(m_manager.InitializeLastLoadedPlugins(), 0);
  EXPECT_EQ(TakePluginEvents(), (std::vector<std::string>{"E2000 InitPlugin 10", "E2000 InitOwner QelTen",
                                                          "QelTen:Initialize", "E2000 deleted"}));
}

TEST_F(PluginInitialization, OwnersWithoutPluginObjectGetOnlyInitOwner) {
  g_scripts = {{2000}};
  // Replaces the whole mask. Leaving out RequirePluginObject is what lets NullFactory, which has
  // no plugin object, stay registered.
  m_manager.SetFlags(PluginMgr::UnloadOnDestruction);
  Load({"QelFive", "NullFactory", "QelTen"});
  // Done before any run, so the owners are still pending when their objects go.
  m_manager.DeletePluginObjects();
  EXPECT_EQ(TakePluginEvents(), (std::vector<std::string>{"QelTen:destroyed", "QelFive:destroyed"}))
      << "the last registered first";
  for (auto owner : m_manager.GetPlugins()) EXPECT_EQ(owner->GetPlugin(), nullptr);

  // Without objects the priorities 5 and 10 no longer count: QelFive comes before QelTen, as
  // registered. The built-in extension has nothing to initialise.
  EXPECT_EQ(m_manager.InitializeLastLoadedPlugins(), 0);
  EXPECT_EQ(TakePluginEvents(), (std::vector<std::string>{"E2000 InitOwner QelFive", "E2000 InitOwner NullFactory",
                                                          "E2000 InitOwner QelTen", "E2000 deleted"}));
}

TEST_F(PluginInitialization, DestructionUnloadsOrLeavesTheModulesByFlag) {
  // The unloading pass has to come first: the other one leaves both modules in the process, and
  // that remaining reference would make the IsLoaded checks of an unloading pass fail.
  for (bool unload : {true, false}) {
    {
      PluginMgr manager;
      // Setting this flag alone clears UnloadOnDestruction.
      if (!unload) manager.SetFlags(PluginMgr::RequirePluginObject);
      ASSERT_TRUE(manager.LoadPlugin(TestPlugin("QelFive")));
      ASSERT_TRUE(manager.LoadPlugin(TestPlugin("QelTen")));
      TakePluginEvents();
    }
    // UnloadPlugins deletes the objects from the last registered to the first; plain destruction
    // of the owners goes from the first to the last.
    const std::vector<std::string> deleted =
        unload ? std::vector<std::string>{"QelTen:destroyed", "QelFive:destroyed"}
               : std::vector<std::string>{"QelFive:destroyed", "QelTen:destroyed"};
    EXPECT_EQ(TakePluginEvents(), deleted) << "unload on destruction: " << unload;
    EXPECT_EQ(IsLoaded(TestPlugin("QelFive")), !unload);
    EXPECT_EQ(IsLoaded(TestPlugin("QelTen")), !unload);
  }
}

TEST(BasicInitExtension, HasPriority1000AndInitialisesThePlugin) {
  class Counting final : public qel::IPlugin {
   public:
    int GetPriority() override { return 0; }
    void Initialize() override { ++calls; }
    int calls = 0;
  } plugin;
  qel::IO::BasicInitExtension extension;
  // An owner without module or plugin object is enough here, since the steps are called directly
  // and no manager is involved.
  PluginOwner owner("/opt/plugins/None.so", nullptr, nullptr, PluginOwner::Loaded);
  EXPECT_EQ(extension.GetPriority(), 1000);
  EXPECT_EQ(extension.InitPlugin(plugin), 0);
  // Neither 0 nor 1 is kStopInitialization, so these steps let a run continue. The count of 1
  // below shows that InitOwner does not initialise the plugin again.
  EXPECT_EQ(extension.InitOwner(owner), 1);
  EXPECT_EQ(plugin.calls, 1);
}

}  // namespace
