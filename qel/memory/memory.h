// Memory and errors: the library allocator, its containers and node
// allocators, the object bases, the exception classes, the translation of
// hardware faults into exceptions and floating-point exception control, and
// the memory figures. The last three have folders of their own (qel/faults/,
// qel/process/); they come along here as they did before they moved.
#pragma once

#include "qel/faults/fpe_control.h"
#include "qel/faults/scope_fpe_disabler.h"
#include "qel/memory/aligned_block.h"
#include "qel/memory/allocated_object.h"
#include "qel/memory/allocation.h"
#include "qel/memory/allocator.h"
#include "qel/memory/containers.h"
#include "qel/memory/default_allocator.h"
#include "qel/memory/exceptions.h"
#include "qel/memory/fixed_pool.h"
#include "qel/memory/handle_exception.h"
#include "qel/memory/heap_functions.h"
#include "qel/memory/iobject.h"
#include "qel/memory/memory_peak_tracker.h"
#include "qel/memory/raw_ptr.h"
#include "qel/memory/safe_object.h"
#include "qel/memory/span.h"
#include "qel/process/memory_statistics.h"
