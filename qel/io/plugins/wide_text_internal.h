// The UTF-16 text of file names and loader messages, as the plugin
// interfaces hand them out.
#pragma once

#include <filesystem>
#include <string_view>

#include "qel/memory/containers.h"

namespace qel::IO::detail {

/// UTF-8 text (a path's native form, a message of the dynamic loader, which
/// writes file names byte for byte) in UTF-16 units. Text that is not valid
/// UTF-8 keeps its ASCII bytes and shows each other byte as U+FFFD, so a
/// name or message is never lost for one bad byte.
[[nodiscard]] WString Utf8TextToWide(std::string_view text);

[[nodiscard]] inline WString PathToWide(const std::filesystem::path& path) { return Utf8TextToWide(path.native()); }

/// The path that UTF-16 text names. Throws std::system_error for text that
/// is not valid UTF-16 (an unpaired surrogate).
[[nodiscard]] std::filesystem::path WideToPath(const WString& text);

}  // namespace qel::IO::detail
