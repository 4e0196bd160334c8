#include "qel/platform/narrow_path.h"

namespace qel::Platform {

// The kernel's file names are bytes, whatever the locale.
std::filesystem::path PathFromNarrowText(std::string_view text) { return std::filesystem::path(text); }

}  // namespace qel::Platform
