// The library's process starts, kept from taking each other's handles.
//
// A handle that a child is to inherit is inheritable from its making until
// the child has started and the handle is closed. A CreateProcess with
// inheritance on and no handle list (as _wpopen makes) that runs meanwhile
// on another thread gives its child that handle too: the pipe stays open
// for that child's life, and whoever waits for its end waits as long.
// Starts that name the handles their child inherits (RunChildProcess) hold
// the lock shared while such handles exist, and may run together; a start
// that passes on every inheritable handle holds it exclusively.
#pragma once

#include <windows.h>

namespace qel::Platform::Win32 {

class InheritanceSection {
 public:
  enum class Mode { NamedHandles, EveryHandle };

  explicit InheritanceSection(Mode mode) noexcept : m_mode(mode) {
    if (m_mode == Mode::NamedHandles)
      AcquireSRWLockShared(&Lock());
    else
      AcquireSRWLockExclusive(&Lock());
  }
  ~InheritanceSection() { Leave(); }
  InheritanceSection(const InheritanceSection&) = delete;
  InheritanceSection& operator=(const InheritanceSection&) = delete;

  /// Ends the section before the object goes; later calls do nothing.
  void Leave() noexcept {
    if (m_left) return;
    m_left = true;
    if (m_mode == Mode::NamedHandles)
      ReleaseSRWLockShared(&Lock());
    else
      ReleaseSRWLockExclusive(&Lock());
  }

 private:
  // Constant-initialised: usable from the first start to the last, also
  // from static constructors and destructors.
  static SRWLOCK& Lock() noexcept {
    static SRWLOCK lock = SRWLOCK_INIT;
    return lock;
  }

  Mode m_mode;
  bool m_left = false;
};

}  // namespace qel::Platform::Win32
