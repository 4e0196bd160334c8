/*
 * Checks how an owner takes its name from a path, and what becomes of its plugin object and its
 * module when it ends. Most tests pass a path that is never opened and a null module, since the
 * constructor opens nothing itself; the last one opens a real module. A probe plugin writes to an
 * event list while it is destroyed, which shows both how often the owner deletes it and what the
 * owner holds at that moment.
 */
#include "qel/io/plugins/plugin_owner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "plugin_test_support.h"

namespace {

using qel::IO::PluginOwner;

// Exposes the manager's access to DeletePluginObject.
class TestOwner : public PluginOwner {
 public:
  using PluginOwner::DeletePluginObject;
  using PluginOwner::PluginOwner;
};

// Records its destruction, and what its owner holds while it is destroyed.
class ProbePlugin final : public qel::IPlugin {
 public:
  // The list is held by reference and written to in the destructor, so it must outlive the probe.
  ProbePlugin(int priority, std::vector<std::string>& events) : m_priority(priority), m_events(events) {}
  ~ProbePlugin() override {
    // Asks the owner from inside the destructor, when GetPlugin must already give null; a probe
    // that watches no owner reports "not empty" too.
    m_events.push_back(m_owner != nullptr && m_owner->GetPlugin() == nullptr ? "destroyed, owner empty"
                                                                             : "destroyed, owner not empty");
  }
  int GetPriority() override { return m_priority; }
  void Initialize() override {}
  void WatchOwner(const PluginOwner* owner) { m_owner = owner; }

 private:
  int m_priority;
  std::vector<std::string>& m_events;
  const PluginOwner* m_owner = nullptr;
};

// The stem drops the last extension alone, so Sample.alt.dll gives Sample.alt, and a leading dot
// starts no extension, so .hidden stays whole.
TEST(PluginOwner, IsNamedAfterThePathsStem) {
  const struct {
    const char8_t* path;
    std::u16string name;
  } cases[] = {
      {u8"/opt/plugins/Sample.so", u"Sample"},
      {u8"/opt/plugins/Sample.alt.dll", u"Sample.alt"},
      {u8"plugins/noextension", u"noextension"},
      {u8"/opt/plugins/.hidden", u".hidden"},
      {u8"/opt/plugins/Gr\u00FC\u00DFe.so", u"Gr\u00FC\u00DFe"},
      {u8"/opt/plugins/Emoji\U0001F600.dll", u"Emoji\U0001F600"},  // a surrogate pair in UTF-16
  };
  for (const auto& entry : cases) {
    const std::filesystem::path path(entry.path);
    const PluginOwner owner(path, nullptr, nullptr, PluginOwner::Loaded);
    EXPECT_EQ(owner.GetName(), qel::WString(entry.name.begin(), entry.name.end())) << path;
    EXPECT_EQ(owner.GetPath(), path);
  }
  // A name that is not UTF-8 (a path of bytes, on Linux) still names its
  // owner: the byte that starts no sequence shows as U+FFFF, and the module
  // is not refused for its name.
  if (std::filesystem::path::preferred_separator == '/') {
    const PluginOwner latin("/opt/plugins/Latin\xE9.so", nullptr, nullptr, PluginOwner::Loaded);
    EXPECT_EQ(latin.GetName(), qel::WString(L"Latin\xFFFF"));
  }
}

TEST(PluginOwner, WithoutPluginObjectHasPriorityZeroAndDeletesNothing) {
  TestOwner owner("/opt/plugins/Empty.so", nullptr, nullptr, PluginOwner::Attached);
  EXPECT_EQ(owner.GetPlugin(), nullptr);
  EXPECT_EQ(owner.GetPriority(), 0);
  owner.DeletePluginObject();
  EXPECT_EQ(owner.GetLoadType(), PluginOwner::Attached);
}

TEST(PluginOwner, DeletesItsPluginObjectOnceAndClearsTheFieldFirst) {
  std::vector<std::string> events;
  auto plugin = std::make_unique<ProbePlugin>(-7, events);
  ProbePlugin* probe = plugin.get();
  // Converted to a named base pointer first, so that the test can still look at it after the move.
  std::unique_ptr<qel::IPlugin> given = std::move(plugin);
  TestOwner owner("/opt/plugins/Probe.so", nullptr, std::move(given), PluginOwner::Loaded);
  EXPECT_EQ(given, nullptr);  // taken over
  probe->WatchOwner(&owner);
  EXPECT_EQ(owner.GetPlugin(), probe);
  EXPECT_EQ(owner.GetPriority(), -7);

  // The first call leaves the field null, so the second finds nothing to delete and the list keeps
  // one entry. From here on probe dangles and must not be dereferenced.
  owner.DeletePluginObject();
  owner.DeletePluginObject();
  EXPECT_EQ(events, std::vector<std::string>{"destroyed, owner empty"});
  EXPECT_EQ(owner.GetPlugin(), nullptr);
  EXPECT_EQ(owner.GetPriority(), 0);
}

TEST(PluginOwner, DestructorDeletesThePluginAndRetiresTheHandle) {
  std::vector<std::string> events;
  auto plugin = std::make_unique<ProbePlugin>(1, events);
  ProbePlugin* probe = plugin.get();
  auto* owner = new PluginOwner("/opt/plugins/Probe.so", nullptr, std::move(plugin), PluginOwner::Loaded);
  probe->WatchOwner(owner);
  // Taken while the owner lives, so that the delete has a reference to turn null.
  const qel::SafeRef<PluginOwner> reference(owner);
  delete owner;
  EXPECT_EQ(events, std::vector<std::string>{"destroyed, owner empty"});
  EXPECT_EQ(reference.TryGet(), nullptr);
}

TEST(PluginOwner, NeverFreesItsModule) {
  const std::filesystem::path path = qel::test::TestPlugin("QelFive");
  for (auto loadType : {PluginOwner::Loaded, PluginOwner::Attached}) {
    void* module = qel::test::OpenModule(path);
    ASSERT_NE(module, nullptr);
    { const PluginOwner owner(path, module, nullptr, loadType); }
    // The module outlives its owner, and a single CloseModule then unloads it: the owner neither
    // gave back a reference nor took one.
    EXPECT_TRUE(qel::test::IsLoaded(path)) << "load type " << loadType;
    qel::test::CloseModule(module);
    EXPECT_FALSE(qel::test::IsLoaded(path));
  }
}

}  // namespace
