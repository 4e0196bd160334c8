/*
 * Hands an ending signal to a callback on an ordinary thread, which may lock and allocate as a
 * handler may not. The handler only stores the number; a watcher thread polls it every 20 ms and
 * calls back at most once. That number is process-wide, so only one object should live at a time.
 */
#include "ending_signals.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stop_token>
#include <utility>

namespace qel::tool {

namespace {

std::atomic<int> g_received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free atomic");

extern "C" void RecordEndingSignal(int signal) { g_received.store(signal); }

}  // namespace

EndingSignals::EndingSignals(std::function<void(int signal)> onSignal) {
  g_received.store(0);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    m_previous[i] = std::signal(kSignals[i], RecordEndingSignal);
    // A signal ignored beforehand, as under nohup, stays ignored.
    if (m_previous[i] == SIG_IGN) std::signal(kSignals[i], SIG_IGN);
  }
  m_watcher = std::jthread([onSignal = std::move(onSignal)](const std::stop_token& finished) {
    while (!finished.stop_requested()) {
      if (const int signal = g_received.load(); signal != 0) {
        onSignal(signal);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

EndingSignals::~EndingSignals() {
  m_watcher.request_stop();
  m_watcher.join();
  for (std::size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], m_previous[i]);
}

int EndingSignals::Received() noexcept { return g_received.load(); }

void EndingSignals::EndProcess(int signal) noexcept {
  std::signal(signal, SIG_DFL);
  // With the recording handler still installed, this would only store the number again.
  std::raise(signal);
  // Blocked on this thread: end as a shell reports a process the signal ended.
  std::_Exit(128 + signal);
}

}  // namespace qel::tool
