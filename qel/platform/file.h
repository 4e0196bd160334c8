// Writing a small file in one go.
#pragma once

#include <cstddef>

namespace qel::Platform {

/// Creates the file at `path` (a NUL-terminated UTF-8 path), or empties it
/// if it exists, and writes the `size` bytes at `data` into it; on Windows
/// through a handle that shares nothing, so that no one reads the file
/// half written and a file that someone holds open is left alone. Returns
/// false when the file cannot be created (or opened so) or not every byte
/// was written.
[[nodiscard]] bool ReplaceFileContent(const char* path, const void* data, std::size_t size) noexcept;

}  // namespace qel::Platform
