// qel::ModuleHandle: the handle of a module loaded into the process, as the
// plugin manager and the pre-loading functions hand it out.
//
//   qel::ModuleHandle module = owner->GetModule();
#pragma once

namespace qel {

/// The dynamic loader's handle of a loaded module; null for none.
using ModuleHandle = void*;

}  // namespace qel
