// Test support: a folder of its own for a test or a benchmark.
#pragma once

#include <filesystem>

namespace qel::testing {

/// A fresh folder under the system's temporary folder, removed with
/// everything in it when the object goes. Throws std::system_error when it
/// cannot be made.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const noexcept { return m_path; }

 private:
  std::filesystem::path m_path;
};

}  // namespace qel::testing
