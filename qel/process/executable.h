// Where the running executable lives and what it is called, and the two
// folders the application's tests find relative to it.
//
//   qel::WString folder = qel::GetExecutablePath();    // "/opt/viewer/bin/"
//   qel::WString name = qel::GetExecutableBaseName();  // "Viewer"
//   std::filesystem::path dumps = qel::GetDumpFilePath();
//
// Texts are UTF-16; bytes of the executable's path that are not UTF-8 read
// as U+FFFF. GetExecutableFilePath gives the path as the system has it, to
// open files beside the executable or to print its name as its bytes. The
// separator is the platform's: "/" on Linux, a backslash on Windows
// (C:\Viewer\bin\ for C:\Viewer\bin\Viewer.exe). An executable file
// removed or replaced while the process runs keeps the name it had. When
// the operating system cannot tell the executable's path (one longer than
// the kernel gives, 4,096 bytes and more), the file name and base name are
// empty and the folder is the separator alone: a separator appended to the
// empty name, as to any name without one.
#pragma once

#include <filesystem>

#include "qel/export.h"
#include "qel/memory/containers.h"

namespace qel {

/// The full path of the process's executable file, symbolic links resolved,
/// whatever its length; empty when it cannot be read. Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API WString GetExecutableFileName();

/// The full path of the process's executable file as GetExecutableFileName
/// finds it, its units unchanged (on Linux a name that is not UTF-8 keeps
/// its bytes); its parent_path() is the folder and its stem() the base name.
/// Empty when it cannot be read. Throws Exception::E_NotEnoughMemory or
/// std::bad_alloc.
[[nodiscard]] QEL_API std::filesystem::path GetExecutableFilePath();

/// The executable's folder, ending with the separator ("/opt/viewer/bin/"
/// for /opt/viewer/bin/Viewer); the separator alone when the path cannot be
/// read. Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API WString GetExecutablePath();

/// The executable's file name without its extension, as a path's stem: Viewer
/// for /opt/viewer/bin/Viewer and for Viewer.bin. Throws
/// Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API WString GetExecutableBaseName();

/// `path` with the other separator replaced by the platform's: every
/// backslash by "/" on Linux, every "/" by a backslash on Windows; nothing
/// else changes. Throws Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API WString NormalizeSeparator(const WString& path);

/// The same on the text of `path`, which is changed in place and then
/// returned as UTF-16. Throws Exception::E_NotEnoughMemory or std::bad_alloc.
[[nodiscard]] QEL_API WString NormalizeSeparator(std::filesystem::path&& path);

/// The executable's folder joined with ".." and "OutputTestFiles"; neither made
/// absolute nor checked. Throws std::bad_alloc.
[[nodiscard]] QEL_API std::filesystem::path GetDumpFilePath();

/// The executable's folder followed by "../../", separators normalized
/// (ending with the separator). Throws Exception::E_NotEnoughMemory.
[[nodiscard]] QEL_API WString GetSourcePathAsString();

}  // namespace qel
