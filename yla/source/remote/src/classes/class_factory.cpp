#include "classes/class_factory.h"

#include "yla/rtl/object/object.h"

namespace yla {
namespace remote {

namespace {

// One factory object per getter call; its class decides what CreateInstance makes.
class ClassFactory : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  using interfaces = InterfaceList<IObjectFactory>;
  explicit ClassFactory(CreateFn create) : m_create(create) {}

  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    return m_create(locator, iid, out);
  }

 private:
  CreateFn m_create;
};

}  // namespace

result_t NewClassFactory(IServiceLocator* locator, CreateFn create, IObjectFactory** out) {
  result_t r = sOk;
  *out = NewHeapObject<ClassFactory>(locator, &r, create);
  return r;
}

}  // namespace remote
}  // namespace yla
