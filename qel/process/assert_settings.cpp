#include "qel/process/assert_settings.h"

#include <atomic>

namespace qel::Crt {

namespace {

// Set at start-up and read by every thread that fails an assertion; atomic
// so that a late change is a well-defined race.
std::atomic<bool> g_messageBoxDisabled{false};
std::atomic<bool> g_printAssertMessage{true};
std::atomic<AssertCallback> g_assertCallback{nullptr};

}  // namespace

void DisableAssertMessageBox(bool disable) noexcept { g_messageBoxDisabled.store(disable, std::memory_order_relaxed); }

bool IsAssertMessageBoxDisabled() noexcept { return g_messageBoxDisabled.load(std::memory_order_relaxed); }

void DisablePrintAssertMessage(bool disable) noexcept { g_printAssertMessage.store(!disable, std::memory_order_relaxed); }

bool IsPrintAssertMessageEnabled() noexcept { return g_printAssertMessage.load(std::memory_order_relaxed); }

void SetAssertCallback(AssertCallback callback) noexcept { g_assertCallback.store(callback, std::memory_order_release); }

AssertCallback GetAssertCallback() noexcept { return g_assertCallback.load(std::memory_order_acquire); }

}  // namespace qel::Crt
