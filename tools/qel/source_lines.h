// Where in the source an address of a module comes from, read from the
// module's debug information after the fact (by `qel crash-report`, which
// may take its time and allocate, unlike the crash report itself).
//
//   qel::tool::SourceLines lines;
//   std::string place = lines.Find("/opt/viewer/bin/Viewer", 0x12c3d4);  // "viewer.cpp:42"
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qel::tool {

class SourceLines {
 public:
  SourceLines();
  ~SourceLines();
  SourceLines(const SourceLines&) = delete;
  SourceLines& operator=(const SourceLines&) = delete;

  /// "file:line" of the instruction at `offset` (the virtual address in the
  /// module's own file, as a crash report gives it) of the module file at
  /// `path`, its debug information found beside it or in the system's
  /// debug folders. Empty when the module cannot be read or has no line
  /// information there.
  [[nodiscard]] std::string Find(const std::string& path, std::uint64_t offset);

  /// What Find reads, and where it looks, in words for the tool's help.
  static const char* const kWhatIsRead;

 private:
  struct Modules;
  std::unique_ptr<Modules> m_modules;
};

}  // namespace qel::tool
