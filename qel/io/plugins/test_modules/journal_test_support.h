// The record of what happened to the test plugins, shared by the test
// program and every test plugin module.
#pragma once

#include <string>
#include <vector>

namespace qel::testing {

/// Appends one event, such as "QelTen:Initialize".
__attribute__((visibility("default"))) void RecordPluginEvent(const std::string& event);

/// The events recorded since the last call, in order; clears the record.
__attribute__((visibility("default"))) std::vector<std::string> TakePluginEvents();

}  // namespace qel::testing
