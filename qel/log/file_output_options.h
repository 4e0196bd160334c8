// How a file output of a logger behaves: when its file rotates, how many
// archives it keeps, and whether records are written off the caller's thread.
//
//   qel::Log::FileOutputOptions options;
//   options.rotation.maxFileSize = 16 << 20;                 // 16 MiB ...
//   options.rotation.period = qel::Log::RotationPeriod::Daily;
//   options.rotation.dailyAt = std::chrono::hours(2);        // ... or 02:00 local time
//   options.rotation.maxArchives = 7;                        // run.1.log to run.7.log
//   options.async = qel::Log::AsyncOptions{.queueCapacity = 8192,
//                                          .overflow = qel::Log::OverflowPolicy::DropOldest};
//   if (!logger.ToFile("/var/tmp/app/run.log", options, /*keepOtherFiles=*/false)) { ... }
//
// Rotation: the file is renamed to the first archive and started again
// empty. Archives are numbered from the newest: run.log becomes run.1.log,
// run.1.log becomes run.2.log, and so on up to maxArchives; the oldest one
// beyond that is replaced. The number goes before the extension (run.3.log),
// or at the end of a name without one (run.3). A record always lands whole
// in one file, and a file is never rotated while it is empty. Only regular
// files rotate: a pipe or a device is written without ever being renamed.
//
// Asynchronous output: the calling thread formats the record (its time,
// thread id and verbosity name are the caller's) and queues it; a writer
// thread of the output writes the queue to the file. LoggerExtended::Flush
// waits until every record logged before it is in the file. When the
// output goes (the logger is destroyed, the library is unloaded), every
// queued record is written first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qel::Log {

enum class RotationPeriod : int {
  None,    // no rotation by time
  Hourly,  // at every full hour of local time
  Daily,   // once a day at RotationOptions::dailyAt, local time
};

struct RotationOptions {
  /// Rotate before a record that would take the file beyond this many
  /// bytes; 0: no limit. A record longer than the limit fills a file alone.
  std::uint64_t maxFileSize = 0;
  /// Rotate before the first record of a new period. The record's own time
  /// decides (not the time it reaches the file), and a file found on open
  /// belongs to the period of its last change.
  RotationPeriod period = RotationPeriod::None;
  /// For Daily: the local time of day, 0 to 23:59.
  std::chrono::minutes dailyAt{0};
  /// How many archives to keep, at most 1000; 0 keeps none (a rotation then
  /// empties the file).
  std::size_t maxArchives = 5;
  /// Rotate a file that is not empty when the output opens it, so that every
  /// run starts a file of its own.
  bool rotateOnOpen = false;
};

enum class OverflowPolicy : int {
  Block,       // the caller waits for room in the queue
  DropOldest,  // the oldest queued record makes room, and is counted
};

struct AsyncOptions {
  /// How many records may wait in the queue, 1 to 1048576; the writer holds
  /// as many more while it writes them out. Each takes about 300 bytes,
  /// from when the queue first holds that many.
  std::size_t queueCapacity = 4096;
  OverflowPolicy overflow = OverflowPolicy::Block;
};

struct FileOutputOptions {
  /// Empty the file when the output opens it.
  bool truncate = false;
  RotationOptions rotation;
  /// Set: records are written off the caller's thread.
  std::optional<AsyncOptions> async;
};

}  // namespace qel::Log
