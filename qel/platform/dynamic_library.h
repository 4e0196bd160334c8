// Loading, finding and freeing shared modules, and looking up their exports.
//
//   std::string error;
//   void* module = qel::Platform::OpenLibrary(path, qel::Platform::kPluginSearch, error);
//   if (module == nullptr) report(error);   // the dynamic loader's own text
//   auto* entry = qel::Platform::FindSymbol(module, "QelCreatePlugin");
//   qel::Platform::CloseLibrary(module);
//
// The dynamic loader reads its search path once, when the process starts.
// OpenLibrary therefore finds the dependencies that the loader cannot find
// by itself in the folders the library was told about (library_directories.h)
// and loads them first, from there, whichever library of the module's tree
// needs them.
//
// OpenLibrary and FindLoadedLibrary are portable (dynamic_library.cpp); the
// declarations after them are the operating system's loader, which each
// backend implements (linux/dynamic_library.cpp, win32/dynamic_library.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel::Platform {

/// Where OpenLibrary looks for dependencies the dynamic loader cannot find
/// by itself; combine with |.
enum LibrarySearch : unsigned {
  kSearchModuleFolder = 1,      // the folder of the module being opened
  kSearchAddedDirectories = 2,  // AddLibraryDirectory's folders, in the order they were added
  kSearchDllDirectory = 4,      // the DLL directory, if one is set
};
inline constexpr unsigned kPluginSearch = kSearchModuleFolder | kSearchAddedDirectories | kSearchDllDirectory;
inline constexpr unsigned kStandardSearch = kSearchDllDirectory;

/// The file-name extension of the system's loadable modules: ".so" on
/// Linux, ".dll" on Windows.
[[nodiscard]] std::string_view ModuleExtension() noexcept;

/// Loads the module at `path` with every symbol bound at once, or takes one
/// more reference on it when it is loaded already. A path without a slash is
/// looked up as the dynamic loader looks up a bare library name. Returns the
/// module handle, or null with the loader's error text in `error`. Files
/// the loader would fault on or wait for are never handed to it; instead
/// `error` is "PATH: file too short" for a module or a dependency cut short
/// (an interrupted copy), "PATH: not a regular file" for a pipe, a device or
/// a folder at `path`, and for an empty path "cannot open shared object
/// file: No such file or directory".
[[nodiscard]] void* OpenLibrary(const std::filesystem::path& path, unsigned search, std::string& error);

/// The handle of the module that the process has loaded under `path` (any
/// form of the path that names the same file, or a bare library name), or
/// null; also null for an empty path and for a path to anything but a
/// regular file, which are never opened. Takes no reference: the module
/// stays only as long as its owners keep it.
[[nodiscard]] void* FindLoadedLibrary(const std::filesystem::path& path) noexcept;

// The operating system's loader.

/// Loads `file` with every symbol bound at once, or takes one more reference
/// on it when it is loaded already; a name that is no file (see
/// NamesAModuleFile) is looked up as the loader looks up a library name.
/// Where the loader itself searches the folders of `search` for the
/// dependencies (Windows) it is told to; where it cannot be (Linux),
/// OpenLibrary supplies what it misses. Returns null, with the loader's
/// text in `error`, when it does not load.
[[nodiscard]] void* LoadModuleNow(const std::filesystem::path& file, unsigned search, std::string& error);

/// The loaded module that `path` names, taking no reference; null when the
/// process has none such.
[[nodiscard]] void* FindLoadedModule(const std::filesystem::path& path) noexcept;

/// The name of the library whose absence made a load fail, read from the
/// loader's text `loaderError`; none when the load failed for another
/// reason, and on systems whose loader finds every dependency itself.
[[nodiscard]] std::optional<std::string> MissingLibraryOf(const std::string& loaderError);

/// True when `path` names a file, as opposed to a library name that the
/// loader looks up on its own search path.
[[nodiscard]] bool NamesAModuleFile(const std::filesystem::path& path) noexcept;

/// True when `path` names a device that the loader would open, and whose
/// status cannot be read without opening it either: on Windows a name of
/// the device namespace ("\\.\pipe\NAME", "\\.\COM1", "NUL" in any
/// folder). Always false on Linux, where a pipe or a device is a file whose
/// status says what it is.
[[nodiscard]] bool NamesADevice(const std::filesystem::path& path) noexcept;

/// True when `path` is a module file cut short (an interrupted copy) that
/// the loader would map and then fault on, instead of reporting it.
[[nodiscard]] bool IsModuleCutShort(const std::filesystem::path& path);

/// The loader's text for a name that opens nothing.
[[nodiscard]] std::string_view NoSuchModuleText() noexcept;

/// The address of the export `name` of `module`, or null when it has none.
[[nodiscard]] void* FindSymbol(void* module, const char* name) noexcept;

/// Drops one reference on `module`; the last one unloads it.
void CloseLibrary(void* module) noexcept;

}  // namespace qel::Platform
