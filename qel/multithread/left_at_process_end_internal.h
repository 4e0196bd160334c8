// The library's multithreading objects whose end waits for other threads
// (the global task group, the scheduler state): where the system ends those
// threads before the libraries unload at the end of the process (Windows),
// waiting would last for ever, so these objects are then left as they are.
//
//   QEL_LIBRARY_OBJECT(GlobalTaskGroup) LeftAtProcessEnd<StandaloneTaskGroup> g_group;
#pragma once

#include <memory>

#include "qel/platform/process.h"

namespace qel::Multithread::detail {

/// A std::unique_ptr that lets its object go without destroying it when
/// the process is terminating (Platform::ProcessIsTerminating).
template <class T>
class LeftAtProcessEnd : public std::unique_ptr<T> {
 public:
  using std::unique_ptr<T>::unique_ptr;
  using std::unique_ptr<T>::operator=;
  LeftAtProcessEnd(const LeftAtProcessEnd&) = delete;
  LeftAtProcessEnd& operator=(const LeftAtProcessEnd&) = delete;
  ~LeftAtProcessEnd() {
    if (Platform::ProcessIsTerminating()) (void)this->release();
  }
};

}  // namespace qel::Multithread::detail
