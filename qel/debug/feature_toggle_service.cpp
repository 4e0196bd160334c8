#include "qel/debug/feature_toggle_service.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "qel/debug/feature_toggle_service_internal.h"
#include "qel/io/text/encoding.h"
#include "qel/memory/exceptions.h"
#include "qel/process/command_line.h"
#include "qel/process/library_objects_internal.h"

namespace qel::Debug {

namespace {

std::atomic<FeatureToggleService*> g_liveService{nullptr};

// Made while the library loads, not on first use: a service made on first
// use would be destroyed before the static objects of the program built
// earlier, whose destructors may still query or make toggles.
QEL_LIBRARY_OBJECT(FeatureToggleService) FeatureToggleService g_service;

// The command line and the environment are asked with NUL-terminated
// names; a name holding a NUL would be cut short there and ask for another
// switch or variable, so such a name is switched on by neither.
bool IsSwitchedOnInCommandLine(const String& name) {
  WString wideName;
  try {
    wideName = IO::Utf8ToWideString(name.c_str());
  } catch (const std::range_error&) {
    return false;  // not UTF-8: no command-line token can spell it
  }
  return IsCmdLineArgPresent(wideName.c_str());
}

std::optional<bool> EnvironmentState(const String& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  std::string upper(value);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "ON" || upper == "ENABLED" || upper == "1") return true;
  return std::nullopt;
}

}  // namespace

IFeatureToggleDelegate::~IFeatureToggleDelegate() = default;
IFeatureToggleService::~IFeatureToggleService() = default;

FeatureToggleService::FeatureToggleService() { g_liveService.store(this, std::memory_order_release); }

FeatureToggleService::~FeatureToggleService() {
  g_liveService.store(nullptr, std::memory_order_release);
  // Members go in reverse order: the delegate reference, then the entries.
}

void FeatureToggleService::RegisterFeatureToggle(IFeatureToggle& toggle) {
  auto lock = Lock();
  String name = toggle.GetName();
  auto found = m_registry.find(name);
  if (found == m_registry.end()) {
    m_registry.emplace(std::move(name), SafeRef<IFeatureToggle>(&toggle));
  } else if (found->second.TryGet() == nullptr) {
    // The toggle that held the name is gone (its module unloaded, or it left
    // its scope): the newcomer takes the name over, so that its switches work.
    found->second.Reset(&toggle);
  }
}

std::optional<bool> FeatureToggleService::GetFeatureState(std::string_view name) {
  auto lock = Lock();
  auto found = m_registry.find(name);
  if (found == m_registry.end()) return false;
  IFeatureToggle* toggle = found->second.TryGet();
  if (toggle == nullptr) return false;
  if (toggle->GetType() == EFeatureToggleType::Restricted && !m_restrictedAllowed.load(std::memory_order_relaxed))
    return false;
  if (IFeatureToggleDelegate* delegate = m_delegate.TryGet()) return delegate->GetFeatureState(*toggle);
  const String& filedName = found->first;
  if (filedName.find('\0') != String::npos) return std::nullopt;
  if (IsSwitchedOnInCommandLine(filedName)) return true;
  return EnvironmentState(filedName);
}

void FeatureToggleService::SetFeatureState(std::string_view name, bool enabled) {
  auto lock = Lock();
  auto found = m_registry.find(name);
  if (found == m_registry.end()) return;
  IFeatureToggle& toggle = found->second.Get();  // a destroyed toggle raises NullptrException
  toggle.SetFeatureEnabled(enabled);
  if (IFeatureToggleDelegate* delegate = m_delegate.TryGet()) delegate->OnFeatureStateSet(toggle, enabled);
}

void FeatureToggleService::ForEachFeatureToggle(const std::function<void(IFeatureToggle&)>& visit) {
  if (!visit) return;
  auto lock = Lock();
  const bool restrictedAllowed = m_restrictedAllowed.load(std::memory_order_relaxed);
  for (auto& [name, entry] : m_registry) {
    IFeatureToggle* toggle = entry.TryGet();
    if (toggle == nullptr) continue;
    if (toggle->GetType() == EFeatureToggleType::Restricted && !restrictedAllowed) continue;
    visit(*toggle);
  }
}

void FeatureToggleService::SetDelegate(IFeatureToggleDelegate* delegate) {
  auto lock = Lock();
  m_delegate.Reset(delegate);
  InvalidateAll();
}

void FeatureToggleService::SetRestrictedFeaturesAllowed(bool allowed) {
  auto lock = Lock();
  m_restrictedAllowed.store(allowed, std::memory_order_relaxed);
  InvalidateAll();
}

bool FeatureToggleService::AreRestrictedFeaturesAllowed() { return m_restrictedAllowed.load(std::memory_order_relaxed); }

void FeatureToggleService::InvalidateAll() {
  auto lock = Lock();
  for (auto& [name, entry] : m_registry)
    if (IFeatureToggle* toggle = entry.TryGet()) toggle->Invalidate();
}

FeatureToggleService& GetFeatureToggleSrvImpl() { return g_service; }

IFeatureToggleService& GetFeatureToggleSrv() { return GetFeatureToggleSrvImpl(); }

namespace detail {

FeatureToggleService* LiveFeatureToggleService() noexcept { return g_liveService.load(std::memory_order_acquire); }

}  // namespace detail

}  // namespace qel::Debug
