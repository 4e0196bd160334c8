#include "qel/memory/exceptions.h"
#include "qel/platform/fault_translation.h"

namespace qel::Exception {

void E_SEHException::EnableSEHException() { Platform::SetThreadFaultTranslator(&QelSeTranslaterFct); }

void E_SEHException::QelSeTranslaterFct(unsigned int code, void* /*info*/) { throw E_SEHException(code); }

// Its catch block is over: the system gets back what the thread needs to
// fault the same way again (on Windows the guard page of a stack that
// overflowed).
E_SEHException::~E_SEHException() { Platform::FaultHandled(); }

}  // namespace qel::Exception
