// Scope guards: deferred actions that run when a scope ends, owned by one
// holder (ScopeBase), shared (ScopeShared) or weakly referenced (ScopeWeak).
#pragma once

#include "qel/scope/action_list.h"
#include "qel/scope/scope_base.h"
#include "qel/scope/scope_shared.h"
#include "qel/scope/scope_weak.h"
