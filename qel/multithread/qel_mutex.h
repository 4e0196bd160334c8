// QelMutex: a recursive mutex that a component can leave switched off.
//
// A component built without locking holds an uninitialised QelMutex, whose
// locking operations succeed at once and do nothing; init() switches locking
// on before the component is shared between threads. The lower-case members
// are the standard mutex vocabulary, so the standard scoped locks work:
//
//   qel::Multithread::QelMutex mutex(false);  // locking off
//   mutex.init();                             // on, before sharing it
//   {
//     std::scoped_lock lock(mutex);           // unlocked on every way out
//     ...
//   }
#pragma once

#include <memory>
#include <mutex>

#include "qel/base/export.h"

namespace qel::Multithread {

class QEL_API QelMutex {
 public:
  /// Creates the recursive mutex now when `createMutex` is true; with false
  /// the object starts uninitialised and locks nothing until init().
  /// Throws std::bad_alloc or std::system_error when the mutex cannot be made.
  explicit QelMutex(bool createMutex = true);
  /// Deletes the owned mutex. It must not be locked then.
  ~QelMutex();

  QelMutex(const QelMutex&) = delete;
  QelMutex& operator=(const QelMutex&) = delete;

  /// Whether a mutex is owned (locking is on).
  [[nodiscard]] bool IsInit() const noexcept;
  /// The same query under the name of the standard vocabulary.
  [[nodiscard]] bool isInit() const noexcept;

  /// Creates the recursive mutex if none is owned; an existing one stays.
  /// Must run before the object is shared between threads. Throws
  /// std::bad_alloc when the mutex cannot be allocated.
  void init();

  /// Blocks until the calling thread owns the mutex; it may already own it
  /// and then must unlock as often as it locked. Does nothing while
  /// uninitialised. Throws std::system_error as std::recursive_mutex does
  /// (for example when the lock count would overflow).
  void lock();
  /// Takes the mutex without blocking; true when the calling thread now owns
  /// it, and always true while uninitialised.
  [[nodiscard]] bool try_lock();
  /// Releases one level of ownership. Does nothing while uninitialised.
  void unlock();

  /// Exchanges the owned mutexes of this object and `other` while holding
  /// both: this object's first, then `other`'s. Each of the two is unlocked
  /// once afterwards, so both objects leave the call unlocked. Swapping an
  /// object with itself changes nothing. Two threads swapping the same two
  /// objects in opposite orders can deadlock.
  void Swap(QelMutex& other);

 private:
  std::unique_ptr<std::recursive_mutex> m_mutex;
};

}  // namespace qel::Multithread
