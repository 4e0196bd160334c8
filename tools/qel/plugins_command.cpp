// qel plugins: finds the plugin modules of a folder, loads them, initialises
// them in priority order and unloads them, telling what happens at each step.
#include <CLI/App.hpp>

#include <cerrno>
#include <filesystem>
#include <iomanip>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "command.h"
#include "file_io.h"
#include "qel/io/plugins/basic_init_extension.h"
#include "qel/io/plugins/plugin_mgr.h"
#include "qel/io/text/encoding.h"

namespace {

using qel::IO::PluginMgr;
using qel::IO::PluginOwner;

std::string Printable(const qel::WString& text) {
  const qel::String utf8 = qel::IO::WideToUtf8String(text.c_str());
  return std::string(utf8.begin(), utf8.end());
}

// Why `folder` cannot be listed, as an errno value; 0 when it can.
int FolderError(const std::filesystem::path& folder) {
  std::error_code code;
  const std::filesystem::file_status status = std::filesystem::status(folder, code);
  if (code) return code.value();
  if (!std::filesystem::exists(status)) return ENOENT;
  if (!std::filesystem::is_directory(status)) return ENOTDIR;
  (void)std::filesystem::directory_iterator(folder, code);
  return code.value();
}

std::string Quoted(const std::string& text) {
  std::string quoted(1, '\'');
  quoted += text;
  quoted += '\'';
  return quoted;
}

// Reports each owner as it is initialised, ahead of the built-in extension
// (priority 1000), which then calls the plugins' own Initialize().
class OrderReport final : public PluginMgr::IInitExtension {
 public:
  explicit OrderReport(std::ostream& out) : m_out(out) {}
  int GetPriority() override { return qel::IO::BasicInitExtension::kPriority + 1; }
  int InitOwner(PluginOwner& owner) override {
    m_out << "  " << ++m_position << ". " << owner.GetPath().filename().string() << " (priority "
          << owner.GetPriority() << ")\n";
    return 0;
  }
  int InitPlugin(qel::IPlugin&) override { return 0; }

 private:
  std::ostream& m_out;
  int m_position = 0;
};

// The extension factories are process-wide and never removed: the tool
// registers its factory once, and it makes a report only while a run has
// set where the report goes (otherwise it makes none, which managers pass
// over).
std::ostream* g_orderReportOut = nullptr;

class OrderReportTarget {
 public:
  explicit OrderReportTarget(std::ostream& out) {
    static const bool registered = [] {
      PluginMgr::AddInitExtension([]() -> std::unique_ptr<PluginMgr::IInitExtension> {
        if (g_orderReportOut == nullptr) return nullptr;
        return std::make_unique<OrderReport>(*g_orderReportOut);
      });
      return true;
    }();
    (void)registered;
    g_orderReportOut = &out;
  }
  ~OrderReportTarget() { g_orderReportOut = nullptr; }
  OrderReportTarget(const OrderReportTarget&) = delete;
  OrderReportTarget& operator=(const OrderReportTarget&) = delete;
};

class PluginsCommand final : public qel::tool::Command {
 public:
  void Define(CLI::App& command) override {
    command.add_option("--prefix", m_prefix, "only the modules whose file name begins with P")->type_name("P");
    command.add_option("--dll-dir", m_dllDirectory, "also search DIR for the modules' own dependencies")
        ->type_name("DIR");
    command.add_option("DIR", m_folder, "the folder of the plugin modules")->required();
  }
  int Run(qel::tool::Context& context) override;

 private:
  std::string m_prefix;
  std::optional<std::string> m_dllDirectory;
  std::string m_folder;
};

int PluginsCommand::Run(qel::tool::Context& context) {
  std::ostream& out = context.Out();
  const std::filesystem::path folder = qel::tool::OperandPath(m_folder);
  const std::string& prefix = m_prefix;
  if (const int error = FolderError(folder)) return context.FailWithFile(m_folder, error);
  if (m_dllDirectory) {
    const std::filesystem::path dllDirectory = qel::tool::OperandPath(*m_dllDirectory);
    if (const int error = FolderError(dllDirectory)) return context.FailWithFile(*m_dllDirectory, error);
    const std::filesystem::path absolute = std::filesystem::absolute(dllDirectory);
    if (!PluginMgr::AddDllDirectory(absolute)) return context.Fail("cannot add the folder " + Quoted(*m_dllDirectory));
  }

  PluginMgr manager;
  const auto candidates = manager.GetPluginFilesInPath(folder, prefix);
  out << "candidates in " << folder.string() << ":\n";
  for (const auto& file : candidates) out << "  " << file.filename().string() << '\n';
  if (candidates.empty()) out << "  (none)\n";

  std::size_t loads = 0;
  std::size_t failures = 0;
  manager.OnLoadNotification([&](PluginMgr::ELoadState state, const std::filesystem::path& path,
                                 double milliseconds, const qel::WString& text) {
    if (state == PluginMgr::Succeeded) {
      ++loads;
      out << "  loaded " << path.filename().string() << " in " << std::fixed << std::setprecision(3)
          << milliseconds << " ms\n";
    } else {
      ++failures;
      out << "  failed " << path.filename().string() << ": " << Printable(text) << '\n';
    }
  });
  // A plugin's exception may be of a class its module defines: it is read
  // here, while the manager still holds the module, never after unloading.
  std::string thrown;
  std::size_t registered = 0;
  int status = 0;
  try {
    out << "loading:\n";
    manager.LoadPlugins(folder, {}, prefix);
    registered = manager.GetPlugins().size();
    if (registered < loads)
      out << "  " << loads - registered << " module(s) offered no plugin object and were freed\n";

    out << "initialising, highest priority first:\n";
    out.flush();
    const OrderReportTarget target(out);
    status = manager.InitializeLastLoadedPlugins();
    out.flush();
  } catch (const std::exception& e) {
    thrown = e.what();
  } catch (...) {
    thrown = "a plugin failed with an exception of an unknown type";
  }
  if (!thrown.empty()) return context.Fail(thrown);

  out << "unloading " << registered << " plugin(s)\n";
  out.flush();
  manager.UnloadPlugins();
  if (status != 0) return context.Fail("an initialisation extension stopped the run");
  if (failures > 0) return context.Fail(std::to_string(failures) + " module(s) failed to load");
  return qel::tool::kExitSuccess;
}

const qel::tool::Registration registration{{
    .name = "plugins",
    .summary = "load, initialise and unload the plugin modules of a folder",
    .details = "Plugin modules are the folder's .so files (not .alt.so) that export QelCreatePlugin. Exits "
               "with 1 when a module fails to load or the initialisation is stopped.",
    .make = [] { return std::make_unique<PluginsCommand>(); },
}};

}  // namespace
