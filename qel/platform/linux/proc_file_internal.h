// Reading the "key: number" text files of /proc without allocating: the
// figures are asked for in places (static destruction, low memory) where
// allocation is unwelcome.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qel::Platform::Linux {

/// For each `keys[i]`, stores in `values[i]` the number that follows
/// "keys[i]:" at the start of a line of the /proc file at `path` (as in
/// "VmRSS:   1234 kB"), or 0 when no line holds it. The whole file is read,
/// whatever its length and the length of its lines, through a buffer on the
/// stack. The two spans have the same length. Returns false, with every
/// value 0, when the file cannot be opened.
bool ReadProcNumbers(const char* path, std::span<const std::string_view> keys,
                     std::span<std::uint64_t> values) noexcept;

}  // namespace qel::Platform::Linux
