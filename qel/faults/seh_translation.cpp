#include "qel/memory/exceptions.h"
#include "qel/platform/fault_translation.h"

namespace qel::Exception {

void E_SEHException::EnableSEHException() { Platform::SetThreadFaultTranslator(&QelSeTranslaterFct); }

void E_SEHException::QelSeTranslaterFct(unsigned int code, void* /*info*/) { throw E_SEHException(code); }

}  // namespace qel::Exception
