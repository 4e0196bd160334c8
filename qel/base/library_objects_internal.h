// The library's process-wide objects and the order of their lives.
//
// They are created when the library is loaded, in the order below, and
// destroyed in the reverse order when it is unloaded (at process exit or at
// dlclose). Each subsystem defines its own object at namespace scope in its
// own source file and places it in this order:
//
//   QEL_LIBRARY_OBJECT(ShellMutex) NeverDestroyedMutex g_shellMutex;
//
// Reading down: the library-wide mutex comes first and goes last, because
// the floating-point control locks it from any thread, global tasks
// included, and the global task group's destructor waits for tasks that may
// still be taking it. The installed command line exists before everything
// that may ask it; the feature toggle service follows it, so that it
// outlives every later object, whose destructors (global tasks among them)
// may still query toggles. The unload marker is written (its destructor)
// while the command line, the scheduler and the logger still exist. Objects
// that must outlive every destructor (the shell and pre-delay-load mutexes)
// are created here and deliberately never destroyed. The log file outputs
// still alive (of loggers the application did not destroy) write out what
// they hold just after the process-wide logger goes. An exit that began
// inside a task of a task group ends the process next to last, before the
// mutex (qel/multithread/exit_inside_task_internal.h).
#pragma once

namespace qel::detail::LoadOrder {

// init_priority values: 101 to 65535, lower first. Statics without a place
// in this list are constructed after all of these.
enum : int {
  LibraryMutex = 1001,
  ExitInsideTask,
  InstalledCommandLine,
  FeatureToggleService,
  InitExtensionFactories,
  ShellMutex,
  DefaultLogPattern,
  VerbosityLogPattern,
  FileOutputs,
  ProcessLogger,
  TaskScheduler,
  GlobalTaskGroup,
  UnloadMarker,
  PreDelayLoadMutex,
};

}  // namespace qel::detail::LoadOrder

/// Places a namespace-scope object of class type at `order` of the list above.
#define QEL_LIBRARY_OBJECT(order) __attribute__((init_priority(::qel::detail::LoadOrder::order)))
