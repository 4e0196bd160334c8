/*
 * Answers false for any path without looking at it.
 */
#include "device_name.h"

namespace qel::tool {

bool IsDeviceName(const std::filesystem::path&) { return false; }

}  // namespace qel::tool
