#include "qel/memory/exceptions.h"

#include <fmt/format.h>

#include <typeinfo>

#include "qel/base/type_name_internal.h"

namespace qel::Exception {

ExceptionBase::~ExceptionBase() = default;

const char* ExceptionBase::what() const noexcept {
  if (m_message != nullptr) return m_message;
  return detail::ReadableTypeName(typeid(*this));
}

NullptrException::~NullptrException() = default;
CriticalException::~CriticalException() = default;
E_NotEnoughMemory::~E_NotEnoughMemory() = default;
E_TbbTasksCancelled::~E_TbbTasksCancelled() = default;
E_StopParallelLoop::~E_StopParallelLoop() = default;

E_SEHException::E_SEHException(unsigned int code)
    : m_text(fmt::format("SEH exception ERROR: 0x{:08x}. An exception has been thrown!", code)) {
  SetMessage(m_text.c_str());
}

E_SEHException::E_SEHException(const E_SEHException& other) : ExceptionBase(other), m_text(other.m_text) {
  SetMessage(m_text.c_str());
}

E_SEHException& E_SEHException::operator=(const E_SEHException& other) {
  if (this != &other) {
    ExceptionBase::operator=(other);
    m_text = other.m_text;
    SetMessage(m_text.c_str());
  }
  return *this;
}

E_SEHException::~E_SEHException() = default;

}  // namespace qel::Exception
