#pragma once
// Implementation templates of the object model: service strategies, the
// reference-counted Object wrapper, and the generic class factory.
//
// An implementation class T names its faces with
//   using interfaces = yla::InterfaceList<IFoo, yla::Face<IBar, IBaz>, ...>;
// A Face<I, Also...> is one face (the I sub-object) that also answers the ids of
// Also... (or AlsoIds<...> for ids without an interface type). The first face
// answers id 0. An empty list answers no id at all.
#include <atomic>
#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/objclient.h"

namespace yla {

namespace mpl {
struct void_ {};
}  // namespace mpl

// ---------------------------------------------------------------------------
// Face lists

template <iid_t... Ids>
struct AlsoIds {};

template <class I, class... Also>
struct Face {};

template <class... Faces>
struct InterfaceList {};

namespace detail {

template <class X>
struct ExtraIds {
  static bool Match(iid_t iid) { return iid == X::IID; }
};
template <iid_t... Ids>
struct ExtraIds<AlsoIds<Ids...>> {
  static bool Match(iid_t iid) { return ((iid == Ids) || ... || false); }
};

template <class F>
struct FaceTraits {  // a plain interface is a face answering its own id
  using Interface = F;
  static bool Match(iid_t iid) { return iid == F::IID; }
};
template <class I, class... Also>
struct FaceTraits<Face<I, Also...>> {
  using Interface = I;
  static bool Match(iid_t iid) { return iid == I::IID || (ExtraIds<Also>::Match(iid) || ... || false); }
};

template <class List>
struct FaceFinder;

template <>
struct FaceFinder<InterfaceList<>> {
  template <class T>
  static void* Find(T*, iid_t) { return nullptr; }
  template <class T>
  static IObject* First(T*) { return nullptr; }
};

template <class F, class... Rest>
struct FaceFinder<InterfaceList<F, Rest...>> {
  using I = typename FaceTraits<F>::Interface;
  template <class T>
  static IObject* First(T* obj) { return static_cast<I*>(obj); }
  template <class T>
  static void* Find(T* obj, iid_t iid) {
    if (FaceTraits<F>::Match(iid)) return static_cast<I*>(obj);
    return FaceFinder<InterfaceList<Rest...>>::Find(obj, iid);
  }
};

// The face of obj for iid, with id 0 giving the first face; null when not answered.
template <class T>
void* FindFace(T* obj, iid_t iid) {
  using List = typename T::interfaces;
  if (iid == 0) return FaceFinder<List>::First(obj);
  return FaceFinder<List>::Find(obj, iid);
}

// A class may offer faces that come and go with its state: it answers them
// from `void* OptionalFace(iid_t)` (null while not offered), asked after its list.
template <class T, class = void>
struct HasOptionalFace : std::false_type {};
template <class T>
struct HasOptionalFace<T, std::void_t<decltype(std::declval<T&>().OptionalFace(iid_t{}))>> : std::true_type {};

template <class T>
void* FindFaceOrOptional(T* obj, iid_t iid) {
  void* face = FindFace<T>(obj, iid);
  if constexpr (HasOptionalFace<T>::value) {
    if (!face && iid != 0) face = obj->OptionalFace(iid);
  }
  return face;
}

// T's face for `iid` in *out, without a reference: 0, or 0x80000001 with a null out.
template <class T>
result_t LookUpFace(T* obj, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  *out = FindFaceOrOptional<T>(obj, iid);
  return *out ? sOk : eNoInterface;
}

template <class T, class = void>
struct HasFinalConstruct : std::false_type {};
template <class T>
struct HasFinalConstruct<T, std::void_t<decltype(std::declval<T&>().FinalConstruct())>> : std::true_type {};

template <class T>
result_t RunFinalConstruct(T* obj) {
  if constexpr (HasFinalConstruct<T>::value)
    return obj->FinalConstruct();
  else
    return sOk;
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Service strategies: what an implementation class takes from its locator.

struct NoServiceStrategy {
  NoServiceStrategy() = default;
  explicit NoServiceStrategy(IServiceLocator*) {}
};

class AllocatorProvider {
 public:
  explicit AllocatorProvider(IServiceLocator* locator) : m_allocator(objclient::GetInterface<IAllocator>(locator)) {}
  AllocatorProvider(const AllocatorProvider&) = delete;
  AllocatorProvider& operator=(const AllocatorProvider&) = delete;
  ~AllocatorProvider() { m_allocator->Release(); }
  IAllocator* GetAllocator() const { return m_allocator; }

 private:
  IAllocator* m_allocator;
};

class TracerProvider {
 public:
  explicit TracerProvider(IServiceLocator* locator) : m_tracer(objclient::GetInterface<ITracer>(locator)) {}
  TracerProvider(const TracerProvider&) = delete;
  TracerProvider& operator=(const TracerProvider&) = delete;
  ~TracerProvider() { m_tracer->Release(); }
  ITracer* GetTracer() const { return m_tracer; }

 private:
  ITracer* m_tracer;
};

class ServiceLocatorProvider {
 public:
  explicit ServiceLocatorProvider(IServiceLocator* locator) : m_locator(locator) {
    if (!m_locator) throw InvalidArgumentException(__FILE__, __LINE__, eInvalidArgument, u"null service locator");
    m_locator->AddRef();
  }
  ServiceLocatorProvider(const ServiceLocatorProvider&) = delete;
  ServiceLocatorProvider& operator=(const ServiceLocatorProvider&) = delete;
  ~ServiceLocatorProvider() { m_locator->Release(); }
  IServiceLocator* GetLocator() const { return m_locator; }

 private:
  IServiceLocator* m_locator;
};

template <class Provider>
struct ServiceStrategyAdapter : Provider {
  explicit ServiceStrategyAdapter(IServiceLocator* locator) : Provider(locator) {}
};

// Bases A then B: services are taken in that order and released in reverse.
template <class A, class B>
struct CompositeServiceStrategy : A, B {
  CompositeServiceStrategy() = default;
  explicit CompositeServiceStrategy(IServiceLocator* locator) : A(locator), B(locator) {}
};
// Unused positions add nothing.
template <class A>
struct CompositeServiceStrategy<A, NoServiceStrategy> : A {
  CompositeServiceStrategy() = default;
  explicit CompositeServiceStrategy(IServiceLocator* locator) : A(locator) {}
};
template <class B>
struct CompositeServiceStrategy<NoServiceStrategy, B> : B {
  CompositeServiceStrategy() = default;
  explicit CompositeServiceStrategy(IServiceLocator* locator) : B(locator) {}
};
template <>
struct CompositeServiceStrategy<NoServiceStrategy, NoServiceStrategy> : NoServiceStrategy {
  CompositeServiceStrategy() = default;
  explicit CompositeServiceStrategy(IServiceLocator*) {}
};

template <class S1, class S2 = NoServiceStrategy, class S3 = NoServiceStrategy, class S4 = NoServiceStrategy,
          class S5 = NoServiceStrategy>
using CompositeServiceStrategyHelper = CompositeServiceStrategy<
    S1, CompositeServiceStrategy<S2, CompositeServiceStrategy<S3, CompositeServiceStrategy<S4, CompositeServiceStrategy<S5, NoServiceStrategy>>>>>;

using AllocatorStrategy = ServiceStrategyAdapter<AllocatorProvider>;
using AllocatorLocatorStrategy =
    CompositeServiceStrategyHelper<ServiceStrategyAdapter<AllocatorProvider>, ServiceStrategyAdapter<ServiceLocatorProvider>>;
using FullServiceStrategy =
    CompositeServiceStrategyHelper<ServiceStrategyAdapter<AllocatorProvider>, ServiceStrategyAdapter<TracerProvider>,
                                   ServiceStrategyAdapter<ServiceLocatorProvider>>;

template <class Strategy>
struct ObjectRootEx : Strategy {
  ObjectRootEx() = default;
  explicit ObjectRootEx(IServiceLocator* locator) : Strategy(locator) {}
};

// The Object convention of QueryInterface over T's faces: the face with one
// reference added, or 0x80000001 with a null out. For classes whose count lives
// elsewhere (a partner object's) and so cannot be an Object themselves.
template <class T>
result_t QueryFace(T* obj, iid_t iid, void** out) {
  const result_t r = detail::LookUpFace<T>(obj, iid, out);
  if (r == sOk) static_cast<IObject*>(*out)->AddRef();
  return r;
}

// ---------------------------------------------------------------------------
// Object: reference count, QueryInterface and live-object counting for T.

struct LocatorObjectFactory {};  // memory from the locator's allocator; T(locator)
struct SimpleObjectFactory {};   // memory from operator new; T()

constexpr const char* kObjectConstructionPrefix = "Exception during object construction: ";

template <class T, class Policy>
class Object final : private detail::ObjectModuleAutoLock, public T {
 public:
  template <class... Args>
  explicit Object(Args&&... args) : T(std::forward<Args>(args)...), m_refs(1) {}
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }

// An interface may carry a Release of its own with other parameters (the thread
// shared context releases slots); this one is the object's.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"
  uint32_t Release() override {
    int32_t left = m_refs.fetch_sub(1) - 1;
    if (left != 0) return static_cast<uint32_t>(left);
    Destroy();
    return 0;
  }
#pragma GCC diagnostic pop

  // The count is this object's own (the class is final), so it is added
  // without a call through the face, which an optimiser may take for another
  // class's AddRef and warn of a count outside this object.
  result_t QueryInterface(iid_t iid, void** out) override {
    const result_t r = detail::LookUpFace<T>(this, iid, out);
    if (r == sOk) Object::AddRef();
    return r;
  }

 private:
  void Destroy() {
    if constexpr (std::is_same_v<Policy, LocatorObjectFactory>) {
      // The allocator must outlive the object that frees itself through it.
      IAllocator* allocator = this->GetAllocator();
      allocator->AddRef();
      this->~Object();
      allocator->Free(this);
      allocator->Release();
    } else {
      delete this;
    }
  }

  std::atomic<int32_t> m_refs;
};

namespace detail {

// Steps after construction: second construction step, the requested face, and
// the creator's reference dropped. The object arrives with count 1.
template <class ObjectT>
result_t FinishCreate(ObjectT* obj, iid_t iid, void** out) {
  result_t r;
  try {
    r = RunFinalConstruct(obj);
  } catch (...) {
    r = ResultFromCurrentException();
  }
  if (Failed(r)) {
    obj->Release();
    return r;
  }
  r = obj->QueryInterface(iid, out);
  obj->Release();
  return r;
}

}  // namespace detail

// Builds an Object<T, LocatorObjectFactory> in memory from the locator's allocator.
// Returns the new object with count 1, or null with the failure in *result.
template <class T, class... Args>
Object<T, LocatorObjectFactory>* NewLocatorObject(IServiceLocator* locator, result_t* result, Args&&... args) {
  using ObjectT = Object<T, LocatorObjectFactory>;
  IAllocator* allocator = nullptr;
  void* p = nullptr;
  *result = locator ? locator->GetInterface(IAllocator::IID, 0, &p) : eInvalidArgument;
  if (Failed(*result)) return nullptr;
  allocator = static_cast<IAllocator*>(p);
  if (!allocator) {
    *result = eNoInterface;
    return nullptr;
  }
  ObjectT* obj = nullptr;
  try {
    void* mem = allocator->Alloc(static_cast<uint32_t>(sizeof(ObjectT)));
    if (!mem) throw std::bad_alloc();
    try {
      obj = new (mem) ObjectT(locator, std::forward<Args>(args)...);
    } catch (...) {
      allocator->Free(mem);
      throw;
    }
  } catch (...) {
    allocator->Release();
    *result = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
    return nullptr;
  }
  allocator->Release();
  *result = sOk;
  return obj;
}

// Builds an Object<T, SimpleObjectFactory> on the heap.
template <class T, class... Args>
Object<T, SimpleObjectFactory>* NewHeapObject(IServiceLocator* locator, result_t* result, Args&&... args) {
  try {
    auto* obj = new Object<T, SimpleObjectFactory>(std::forward<Args>(args)...);
    *result = sOk;
    return obj;
  } catch (...) {
    *result = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
    return nullptr;
  }
}

template <class T, class ObjectT>
class GenericObjectFactory;

template <class T, class Policy>
class GenericObjectFactory<T, Object<T, Policy>> : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  using interfaces = InterfaceList<IObjectFactory>;

  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    result_t r = sOk;
    Object<T, Policy>* obj;
    if constexpr (std::is_same_v<Policy, LocatorObjectFactory>)
      obj = NewLocatorObject<T>(locator, &r);
    else
      obj = NewHeapObject<T>(locator, &r);
    if (!obj) return r;
    return detail::FinishCreate(obj, iid, out);
  }
};

// Makes a fresh factory object for T and hands out its IObjectFactory face.
template <class T, class Policy = LocatorObjectFactory>
result_t MakeClassFactory(IServiceLocator* locator, IObjectFactory** out) {
  using FactoryObject = Object<GenericObjectFactory<T, Object<T, Policy>>, SimpleObjectFactory>;
  if (!out) return eInvalidArgument;
  result_t r = sOk;
  FactoryObject* factory = NewHeapObject<GenericObjectFactory<T, Object<T, Policy>>>(locator, &r);
  if (!factory) return r;
  r = factory->QueryInterface(IObjectFactory::IID, reinterpret_cast<void**>(out));
  factory->Release();
  return r;
}


// ---------------------------------------------------------------------------
// Objects owned by value or with a lifetime managed elsewhere.

// Owned by value by another object: the owner's lifetime decides.
template <class T>
class AutoObject final : public T {
 public:
  template <class... Args>
  explicit AutoObject(Args&&... args) : T(std::forward<Args>(args)...) {}
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    void* face = detail::FindFace<T>(this, iid);
    if (!face) {
      *out = nullptr;
      return eNoInterface;
    }
    *out = face;
    return sOk;
  }
};

// One interface whose lifetime its owner manages; answers only I's id.
template <class I>
class SimpleAutoImpl : public I {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out || iid != I::IID) return eNoInterface;
    *out = static_cast<I*>(this);
    return sOk;
  }

 protected:
  ~SimpleAutoImpl() = default;
};

// Heap object with its own count starting at 0, deleted through its virtual
// destructor; QueryInterface leaves *out alone on failure.
template <class Strategy, class... Interfaces>
class SimpleObjectBase : public ObjectRootEx<Strategy>, public Interfaces... {
 public:
  using interfaces = InterfaceList<Interfaces...>;

  explicit SimpleObjectBase(IServiceLocator* locator) : ObjectRootEx<Strategy>(locator) {
    detail::ModuleLockIncrement();
  }
  SimpleObjectBase() { detail::ModuleLockIncrement(); }
  SimpleObjectBase(const SimpleObjectBase&) = delete;
  SimpleObjectBase& operator=(const SimpleObjectBase&) = delete;
  virtual ~SimpleObjectBase() { detail::ModuleLockDecrement(); }

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    void* face = detail::FindFace<SimpleObjectBase>(this, iid);
    if (!face) return eNoInterface;
    *out = face;
    static_cast<IObject*>(face)->AddRef();
    return sOk;
  }

 private:
  std::atomic<int32_t> m_refs{0};
};

// Creates an object of T directly, as its factory would.
template <class T, class Policy = LocatorObjectFactory>
result_t CreateObject(IServiceLocator* locator, iid_t iid, void** out) {
  AutoObject<GenericObjectFactory<T, Object<T, Policy>>> factory;
  return factory.CreateInstance(locator, iid, out);
}

}  // namespace yla
