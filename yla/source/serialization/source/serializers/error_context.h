#pragma once
// What the error contexts of the storage and binary serializers share: the
// copy of the failing structure and field, and the chain of contexts.
#include <cstdint>
#include <utility>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/system/serialization/serializers.h"

namespace yla {

// Derived: the concrete context; Face: its medium's context interface.
template <class Derived, class Face>
class SerializationErrorContext : public ObjectRootEx<NoServiceStrategy>, public ISerializationErrorInfo, public Face {
 public:
  using interfaces = InterfaceList<ISerializationErrorInfo, Face>;

  result_t GetResult(result_t* out) override {
    if (!out) return eInvalidArgument;
    *out = m_result;
    return sOk;
  }

  result_t GetContext(SerializationErrorLocation* out) override {
    try {
      if (!out) return eInvalidArgument;
      out->objectName = m_objectName;
      out->fieldName = m_fieldName;
      out->plainField = m_plainField ? 1 : 0;
      out->itemIndex = m_itemIndex;
      out->descriptor = m_descriptor;
      out->field = m_field;
      return sOk;
    } catch (...) {
      return ResultFromCurrentException();
    }
  }

  result_t GetNext(Face** out) override {
    if (!out) return eInvalidArgument;
    if (!next) {
      *out = nullptr;
      return sFalse;
    }
    *out = static_cast<Face*>(next);
    (*out)->AddRef();
    return sOk;
  }

  // Makes a context and puts it at the end of the chain in *slot; a context
  // that cannot be made is left out rather than failing the walk.
  template <class... Args>
  static void Append(ISerializationErrorInfo** slot, Args&&... args) {
    result_t made = sOk;
    auto* e = NewHeapObject<Derived>(nullptr, &made, std::forward<Args>(args)...);
    if (!e) return;
    if (!*slot) {
      *slot = static_cast<ISerializationErrorInfo*>(e);
      return;
    }
    auto* last = static_cast<Derived*>(*slot);
    while (last->next) last = last->next;
    last->next = e;
  }

  Derived* next = nullptr;  // one reference

 protected:
  SerializationErrorContext(result_t result, const SerObjDescriptor* descriptor, const SerFieldDescriptor* field,
                            int32_t itemIndex)
      : m_result(result),
        m_plainField(field && (field->flags & ~0xfffu) == 0),
        m_itemIndex(itemIndex),
        m_descriptor{},
        m_field{} {
    if (descriptor) {
      m_descriptor = *descriptor;
      if (descriptor->name) m_objectName.assign(descriptor->name);
    }
    if (field) {
      m_field = *field;
      if (field->name) m_fieldName.assign(field->name);
    }
  }

  virtual ~SerializationErrorContext() {
    if (next) static_cast<ISerializationErrorInfo*>(next)->Release();
  }

  result_t m_result;
  string_t m_objectName;
  string_t m_fieldName;
  bool m_plainField;
  int32_t m_itemIndex;
  SerObjDescriptor m_descriptor;
  SerFieldDescriptor m_field;
};

// Hands the chain out when the call failed and the caller asked for it;
// releases it otherwise.
inline void HandOutErrorChain(result_t r, ISerializationErrorInfo* chain, ISerializationErrorInfo** error) {
  if (Failed(r) && error) {
    *error = chain;
  } else if (chain) {
    chain->Release();
  }
}

}  // namespace yla
