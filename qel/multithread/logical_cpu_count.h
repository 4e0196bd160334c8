// The number of logical processors the task scheduler counts for this
// process: the whole machine, less what the process's CPU affinity excludes.
//
//   std::vector<Chunk> chunks(qel::Multithread::GetLogicalCPUCount());
#pragma once

#include "qel/base/export.h"

namespace qel::Multithread {

/// The logical CPU count, measured once per process; never 0.
[[nodiscard]] QEL_API unsigned GetLogicalCPUCount() noexcept;

}  // namespace qel::Multithread
