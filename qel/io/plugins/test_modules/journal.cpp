/*
 * Keeps an ordered list of recorded events in one function-local static, which TakePluginEvents
 * returns and empties in one step.
 */
#include "journal_test_support.h"

#include <utility>

namespace qel::testing {

namespace {
std::vector<std::string>& Events() {
  static std::vector<std::string> events;
  return events;
}
}  // namespace

void RecordPluginEvent(const std::string& event) { Events().push_back(event); }

std::vector<std::string> TakePluginEvents() { return std::exchange(Events(), {}); }

}  // namespace qel::testing
