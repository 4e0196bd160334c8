// Signals kept away from threads the library starts for itself.
#pragma once

namespace qel::Platform {

/// Keeps every signal from being delivered to the calling thread except the
/// faults its own instructions raise (invalid access, bus error, arithmetic
/// fault, illegal instruction): the application's handlers then run on the
/// application's threads, and a write to a pipe whose reader has gone fails
/// on this thread with an error instead of ending the process. Nothing where
/// the system has no such signals.
void BlockSignalsOnThisThread() noexcept;

}  // namespace qel::Platform
