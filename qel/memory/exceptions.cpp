#include "qel/memory/exceptions.h"

#include <fmt/format.h>

#include <typeinfo>

#include "qel/platform/fault_translation.h"
#include "qel/platform/type_name.h"

namespace qel::Exception {

namespace {

// The library's own classes are named here rather than by the demangler,
// whose names are kept on the runtime heap: their what() must work when no
// memory is left, E_NotEnoughMemory's first of all.
struct OwnClassName {
  const std::type_info* type;
  const char* name;
};

// E_SEHException always carries its text.
constexpr OwnClassName kOwnClassNames[] = {
    {&typeid(ExceptionBase), "qel::Exception::ExceptionBase"},
    {&typeid(NullptrException), "qel::Exception::NullptrException"},
    {&typeid(CriticalException), "qel::Exception::CriticalException"},
    {&typeid(E_NotEnoughMemory), "qel::Exception::E_NotEnoughMemory"},
    {&typeid(E_TbbTasksCancelled), "qel::Exception::E_TbbTasksCancelled"},
    {&typeid(E_StopParallelLoop), "qel::Exception::E_StopParallelLoop"},
};

}  // namespace

ExceptionBase::~ExceptionBase() = default;

const char* ExceptionBase::what() const noexcept {
  if (m_message != nullptr) return m_message;
  const std::type_info& type = typeid(*this);
  for (const OwnClassName& own : kOwnClassNames)
    if (*own.type == type) return own.name;
  return Platform::ReadableTypeName(type);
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
    // The base assignment has just copied the other object's pointer, and assigning m_text may
    // move its buffer, so the pointer is set last.
    SetMessage(m_text.c_str());
  }
  return *this;
}

E_SEHException::~E_SEHException() { Platform::FaultHandled(); }

}  // namespace qel::Exception
