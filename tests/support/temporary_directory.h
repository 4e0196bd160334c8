// Test support: a folder of its own for a test or a benchmark.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::testing {

/// A fresh folder under the system's temporary folder, removed with
/// everything in it when the object goes, also where a test took away its
/// write permissions. Throws std::system_error when it cannot be made.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }
  /// The path of `name` inside the folder, as narrow text.
  [[nodiscard]] std::string File(std::string_view name) const { return (m_path / name).string(); }

 private:
  std::filesystem::path m_path;
};

}  // namespace qel::testing
