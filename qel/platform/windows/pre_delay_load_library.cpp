#include "qel/platform/windows/pre_delay_load_library.h"

#include <cstddef>
#include <filesystem>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "qel/io/text/encoding.h"
#include "qel/io/text/path_conversion.h"
#include "qel/platform/dynamic_library.h"
#include "qel/platform/windows/scope_set_dll_dir.h"
#include "qel/process/executable.h"
#include "qel/process/executable_internal.h"
#include "qel/process/library_objects_internal.h"

namespace qel::Platform::Windows {

namespace {

// Created at library load and never destroyed (its holder's destructor is
// trivial): a library's static destructors may still pre-load.
class NeverDestroyedMutex {
 public:
  NeverDestroyedMutex() { new (m_storage) std::mutex; }
  std::mutex& Get() noexcept { return *std::launder(reinterpret_cast<std::mutex*>(m_storage)); }

 private:
  alignas(std::mutex) std::byte m_storage[sizeof(std::mutex)];
};
QEL_LIBRARY_OBJECT(PreDelayLoadMutex) NeverDestroyedMutex g_preDelayLoadMutex;

struct Choice {
  WString folder;
  std::filesystem::path file;
};

// The folder as searched: absolute ones as they are, relative ones under
// the executable's folder; none when the executable's folder is unknown, so
// that a relative folder never falls back to the current directory.
std::optional<WString> ResolveFolder(const WString& folder) {
  if (IO::ToFsPath(folder).is_absolute()) return folder;
  WString executableFolder = GetExecutablePath();
  // The separator alone stands for a path that could not be read.
  if (executableFolder.size() <= 1) return std::nullopt;
  return executableFolder + folder;
}

std::optional<Choice> ChooseFolder(const WString& name, Collection::Span<const WString, -1> searchDirs) {
  for (const WString& searchDir : searchDirs) {
    if (searchDir.empty()) continue;
    std::optional<WString> folder = ResolveFolder(searchDir);
    if (!folder) continue;
    WString candidate = *folder;
    if (candidate.back() != detail::kPathSeparator) candidate += detail::kPathSeparator;
    candidate += name;
    std::filesystem::path file = IO::ToFsPath(candidate);
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
      throw std::filesystem::filesystem_error("status", file, error);
    if (std::filesystem::is_regular_file(status)) return Choice{std::move(*folder), std::move(file)};
  }
  return std::nullopt;
}

}  // namespace

ModuleHandle PreDelayLoadLibrary(const String& dllName, Collection::Span<const WString, -1> searchDirs) {
  std::lock_guard lock(g_preDelayLoadMutex.Get());
  const WString name = IO::AnsiToWideString(dllName.c_str());
  if (name.empty()) return nullptr;
  const std::optional<Choice> choice = ChooseFolder(name, searchDirs);
  if (!choice) return nullptr;
  const ScopeSetDllDir scope(choice->folder);
  std::string ignored;
  return OpenLibrary(choice->file, kStandardSearch, ignored);
}

}  // namespace qel::Platform::Windows
