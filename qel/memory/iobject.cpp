#include "qel/memory/iobject.h"

namespace qel {

// Out of line, so that the class's virtual table and type information live
// once, in the library, for every module.
IObject::~IObject() = default;

}  // namespace qel
