// How much a logger writes: the level of a record and the threshold of a
// logger share this scale.
//
//   logger.SetVerbosityLevel(qel::Log::Verbosity::Debug);  // debug and above
//   logger.Log(qel::Log::Verbosity::Trace, "skipped");     // below the level
//
// A logger writes a record when its verbosity is at least the record's.
// `Off` as a logger's verbosity writes nothing; as a record's verbosity the
// record is never written.
#pragma once

namespace qel::Log {

enum class Verbosity : int {
  Off = 0,
  Error = 1,
  Warn = 2,
  Info = 3,
  Debug = 4,
  Trace = 5,
};

}  // namespace qel::Log
