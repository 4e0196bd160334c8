// The plugin manager's whole cycle over a folder of 200 trivial plugin
// modules (discover, load, create, initialise, delete, unload) against a
// plain loop of dlopen, dlsym, the factory call and dlclose over the same
// files.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "comparison.h"
#include "qel/io/plugins/plugin.h"
#include "qel/io/plugins/plugin_mgr.h"

namespace {

constexpr int kModules = 200;

// 200 copies of one trivial module: distinct files, so each is a module of
// its own to the dynamic loader. Made once, removed at exit.
class ModuleFolder {
 public:
  ModuleFolder() : m_path(std::filesystem::temp_directory_path() / ("qel_plugins_bench_" + std::to_string(getpid()))) {
    std::filesystem::create_directories(m_path);
    for (int i = 0; i < kModules; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "QelBench%03d.so", i);
      m_files.push_back(m_path / name);
      std::filesystem::copy_file(QEL_BENCH_PLUGIN, m_files.back(), std::filesystem::copy_options::overwrite_existing);
    }
  }
  ~ModuleFolder() { std::filesystem::remove_all(m_path); }

  [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }
  [[nodiscard]] const std::vector<std::filesystem::path>& Files() const noexcept { return m_files; }

 private:
  std::filesystem::path m_path;
  std::vector<std::filesystem::path> m_files;
};

const ModuleFolder& Modules() {
  static const ModuleFolder folder;
  return folder;
}

void ManagerCycle(benchmark::State& state) {
  const ModuleFolder& modules = Modules();
  for (auto _ : state) {
    qel::IO::PluginMgr manager;
    manager.LoadPlugins(modules.Path(), {}, "");
    if (manager.GetPlugins().size() != kModules) state.SkipWithError("not every module loaded");
    benchmark::DoNotOptimize(manager.InitializeLastLoadedPlugins());
    manager.UnloadPlugins();
  }
  state.SetItemsProcessed(state.iterations() * kModules);
}

// The factory of a freshly opened module, or null after marking the run as
// failed.
qel::CreatePluginFunction OpenFactory(benchmark::State& state, const std::filesystem::path& file, void*& module) {
  module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    state.SkipWithError(dlerror());
    return nullptr;
  }
  void* factory = dlsym(module, qel::kCreatePluginExportName);
  if (factory == nullptr) {
    dlclose(module);
    state.SkipWithError("the module has no factory");
  }
  return reinterpret_cast<qel::CreatePluginFunction>(factory);
}

void PlainLoop(benchmark::State& state) {
  const ModuleFolder& modules = Modules();
  for (auto _ : state) {
    for (const auto& file : modules.Files()) {
      void* module = nullptr;
      const qel::CreatePluginFunction factory = OpenFactory(state, file, module);
      if (factory == nullptr) break;
      qel::IPlugin* plugin = factory();
      plugin->Initialize();
      delete plugin;
      dlclose(module);
    }
  }
  state.SetItemsProcessed(state.iterations() * kModules);
}

// The same calls, with every module kept loaded until all are created, as a
// plugin manager must: the dynamic loader's own cost grows with the number
// of modules it holds, and this peer shows how much of the gap that is.
void PlainLoopHoldingAll(benchmark::State& state) {
  const ModuleFolder& modules = Modules();
  std::vector<void*> handles;
  std::vector<qel::IPlugin*> plugins;
  for (auto _ : state) {
    for (const auto& file : modules.Files()) {
      void* module = nullptr;
      const qel::CreatePluginFunction factory = OpenFactory(state, file, module);
      if (factory == nullptr) break;
      handles.push_back(module);
      plugins.push_back(factory());
    }
    for (qel::IPlugin* plugin : plugins) plugin->Initialize();
    for (auto plugin = plugins.rbegin(); plugin != plugins.rend(); ++plugin) delete *plugin;
    for (auto module = handles.rbegin(); module != handles.rend(); ++module) dlclose(*module);
    plugins.clear();
    handles.clear();
  }
  state.SetItemsProcessed(state.iterations() * kModules);
}

const qel::bench::Comparison pluginCycle{
    "plugins 200 modules load+init+unload",
    {"PluginMgr", ManagerCycle},
    {{"dlopen/dlsym/call/dlclose", 0.9, PlainLoop},
     {"same, all held until the end", 0.9, PlainLoopHoldingAll}},
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }};

}  // namespace
