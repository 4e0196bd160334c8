/*
 * An inner rethrow lets the catch clauses pick what escapes.
 */
#include "qel/memory/handle_exception.h"

#include "qel/memory/exceptions.h"

namespace qel {

void HandleException() {
  try {
    throw;
  } catch (const Exception::CriticalException&) {
    throw;
  } catch (...) {
  }
}

}  // namespace qel
