// SIGINT and SIGTERM while a command runs, turned into what the command must
// do before it ends: stop the program it runs, remove the file it was
// making. A signal handler may only store the signal; a watcher thread sees
// it within 20 ms and runs the command's action on its own thread.
//
//   std::stop_source stop;
//   std::optional<qel::tool::EndingSignals> signals;
//   signals.emplace([&stop](int) { stop.request_stop(); });
//   ...                                           // work that watches stop
//   signals.reset();                              // the previous handlers again
//   if (const int signal = qel::tool::EndingSignals::Received()) std::raise(signal);
#pragma once

#include <csignal>
#include <functional>
#include <iterator>
#include <thread>

namespace qel::tool {

class EndingSignals {
 public:
  /// Catches the ending signals, except one the tool was started to ignore,
  /// and starts the watcher, which calls `onSignal` on its thread with the
  /// first signal caught.
  explicit EndingSignals(std::function<void(int signal)> onSignal);
  /// Stops the watcher (after `onSignal`, if it runs) and puts the previous
  /// handlers back.
  ~EndingSignals();
  EndingSignals(const EndingSignals&) = delete;
  EndingSignals& operator=(const EndingSignals&) = delete;

  /// The signal caught since the last EndingSignals was made, or 0.
  [[nodiscard]] static int Received() noexcept;

  /// Ends the process by `signal`, as its default action does. For
  /// `onSignal`: the main thread may be anywhere in its work.
  [[noreturn]] static void EndProcess(int signal) noexcept;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM};
  void (*m_previous[std::size(kSignals)])(int) = {};
  std::jthread m_watcher;
};

}  // namespace qel::tool
