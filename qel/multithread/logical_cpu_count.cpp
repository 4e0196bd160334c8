#include "qel/multithread/logical_cpu_count.h"

#include <oneapi/tbb/info.h>

#include <algorithm>

namespace qel::Multithread {

unsigned GetLogicalCPUCount() noexcept {
  // oneTBB's default concurrency with the NUMA node left automatic: every
  // processor the process may run on.
  static const unsigned count = static_cast<unsigned>(std::max(tbb::info::default_concurrency(), 1));
  return count;
}

}  // namespace qel::Multithread
