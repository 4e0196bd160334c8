#include "qel/multithread/qel_mutex.h"

namespace qel::Multithread {

QelMutex::QelMutex(bool createMutex) {
  if (createMutex) init();
}

QelMutex::~QelMutex() = default;

bool QelMutex::IsInit() const noexcept { return m_mutex != nullptr; }

bool QelMutex::isInit() const noexcept { return IsInit(); }

void QelMutex::init() {
  if (!m_mutex) m_mutex = std::make_unique<std::recursive_mutex>();
}

void QelMutex::lock() {
  if (m_mutex) m_mutex->lock();
}

bool QelMutex::try_lock() { return m_mutex ? m_mutex->try_lock() : true; }

void QelMutex::unlock() {
  if (m_mutex) m_mutex->unlock();
}

void QelMutex::Swap(QelMutex& other) {
  // The guards unlock through the objects, so after the exchange each
  // releases the mutex the other guard took: both mutexes are unlocked
  // exactly once, and a failure to lock `other` releases this one.
  std::unique_lock ownLock(*this);
  std::unique_lock otherLock(other);
  m_mutex.swap(other.m_mutex);
}

}  // namespace qel::Multithread
