#include "qel/log/custom_verbose_flag_formatter.h"

#include <cstring>

#include "qel/log/backend_level.h"

namespace qel::Log {

// Out of line, so that the class's virtual table and type information live
// in the library.
CustomVerboseFlagFormatter::~CustomVerboseFlagFormatter() = default;

void CustomVerboseFlagFormatter::format(const spdlog::details::log_msg& msg, const std::tm& /*time*/,
                                        spdlog::memory_buf_t& dest) {
  const char* name = nameOf ? nameOf(detail::VerbosityOfBackendLevel(msg.level)) : nullptr;
  if (name == nullptr) {
    const spdlog::string_view_t levelName = spdlog::level::to_string_view(msg.level);
    dest.append(levelName.data(), levelName.data() + levelName.size());
    return;
  }
  dest.append(name, name + std::strlen(name));
}

std::unique_ptr<spdlog::custom_flag_formatter> CustomVerboseFlagFormatter::clone() const {
  return std::make_unique<CustomVerboseFlagFormatter>(nameOf);
}

}  // namespace qel::Log
