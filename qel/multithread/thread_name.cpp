#include "qel/multithread/thread_name.h"

#include <stdexcept>

#include "qel/io/text/encoding.h"
#include "qel/platform/thread_description.h"

namespace qel::Multithread {

String GetCurrentThreadName() {
  WString description;
  if (!Platform::GetCurrentThreadDescription(description)) return {};
  try {
    return IO::WideToAnsiOrUtf8String(description.c_str());
  } catch (const std::range_error&) {
    return {};
  }
}

void SetCurrentThreadName(const String& name) {
  WString description;
  String systemName;
  try {
    description = IO::AnsiOrUtf8ToWideString(name.c_str());
    // The system's tools read thread names as UTF-8, whatever the locale.
    systemName = IO::WideToUtf8String(description.c_str());
  } catch (const std::range_error&) {
    return;
  }
  // The locale's decoder reports text it cannot decode with an empty result.
  if (description.empty() && !name.empty() && name.front() != '\0') return;
  Platform::SetCurrentThreadDescription(description, systemName);
}

}  // namespace qel::Multithread
