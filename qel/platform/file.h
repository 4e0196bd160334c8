// Writing a small file in one go.
#pragma once

#include <cstddef>

namespace qel::Platform {

/// Creates the file at `path` (a NUL-terminated UTF-8 path), or empties it
/// if it exists, and writes the `size` bytes at `data` into it. Returns false
/// when the file cannot be created or not every byte was written.
[[nodiscard]] bool ReplaceFileContent(const char* path, const void* data, std::size_t size) noexcept;

}  // namespace qel::Platform
