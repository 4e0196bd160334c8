// Multithreading: the switchable mutex, thread names and CPU count, control
// of the task scheduler, the cancellable parallel loop, task groups with
// named workers and global tasks.
#pragma once

#include "qel/multithread/global_tasks.h"
#include "qel/multithread/logical_cpu_count.h"
#include "qel/multithread/parallel_for_each.h"
#include "qel/multithread/qel_mutex.h"
#include "qel/multithread/standalone_task_group.h"
#include "qel/multithread/task_scheduler.h"
#include "qel/multithread/thread_name.h"
#include "qel/multithread/thread_naming_observer.h"
