// IObject: the root interface of the library's polymorphic classes. Objects
// live on the library heap and can be referenced through SafeRef.
//
//   class Service : public qel::IObject { ... };
//   qel::IObject* object = new Service;  // qel::Malloc
//   qel::SafeRef<qel::IObject> ref(object);
//   delete object;                       // qel::Free; ref now finds it gone
#pragma once

#include "qel/base/export.h"
#include "qel/memory/allocated_object.h"
#include "qel/memory/safe_object.h"

namespace qel {

class QEL_API IObject : public SafeObject, public AllocatedObject {
 public:
  virtual ~IObject() = 0;
};

}  // namespace qel
