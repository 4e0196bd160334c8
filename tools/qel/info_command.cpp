// qel info: what the library can tell about this process and machine.
#include <ostream>

#include "command.h"
#include "qel/memory/allocation.h"

namespace {

int RunInfo(const qel::tool::Invocation& call) {
  std::ostream& out = call.Out();
  out << "allocator committed: " << qel::GetAllocationSize() << " bytes\n";
  out << "allocator resident:  " << qel::GetMemoryUsage() << " bytes\n";
  return qel::tool::kExitSuccess;
}

const qel::tool::Registration registration{{
    .name = "info",
    .summary = "print what the library knows about this process and machine",
    .maxOperands = 0,
    .run = RunInfo,
}};

}  // namespace
