/*
 * Tests the object model: creation through CreateObject, class factories, and heap or auto
 * objects; interface lookup by id over the faces each class lists; shared reference counting; and
 * the return of services, memory and the module's live-object count. Sample reads the global
 * g_behaviour to throw in its constructor or fail FinalConstruct, so the knobs are reset before
 * each test and each case. The fixture records ModuleLockCount in SetUp and checks it again in
 * TearDown, so every test must release each object and factory it made.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/fake_services.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using yla::testing::TestServices;

namespace {

// The interfaces have fixed ids; IBarExtended adds no methods, only a new id on top of IBar.
struct IFoo : IObject {
  static constexpr iid_t IID = 0x1111;
  virtual int Foo() = 0;
};
struct IBar : IObject {
  static constexpr iid_t IID = 0x2222;
  virtual int Bar() = 0;
};
struct IBarExtended : IBar {
  static constexpr iid_t IID = 0x3333;
};

// Per-test knobs for how the sample class behaves.
struct Behaviour {
  bool throwInConstructor = false;
  result_t finalConstruct = sOk;
  // Counts Sample destructions, so a test can see the moment the last reference goes.
  int destroyed = 0;
};
// Shared by the tests and Sample; reset to defaults in SetUp and before each failure case.
Behaviour g_behaviour;

// Face<IBarExtended, IBar> makes one face answer both ids, so asking for either returns the same
// pointer. The constructor throws and FinalConstruct returns whatever g_behaviour says, which lets
// the failure cases drive each step of creation.
class Sample : public ObjectRootEx<FullServiceStrategy>, public IFoo, public IBarExtended {
 public:
  using interfaces = InterfaceList<IFoo, Face<IBarExtended, IBar>>;
  explicit Sample(IServiceLocator* locator) : ObjectRootEx(locator) {
    if (g_behaviour.throwInConstructor) throw std::runtime_error("construction refused");
  }
  ~Sample() { ++g_behaviour.destroyed; }
  result_t FinalConstruct() { return g_behaviour.finalConstruct; }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
};

// It takes only an allocator from the locator, so it can be created with the tracer removed.
class AllocatorOnly : public ObjectRootEx<AllocatorStrategy>, public IFoo {
 public:
  using interfaces = InterfaceList<IFoo>;
  explicit AllocatorOnly(IServiceLocator* locator) : ObjectRootEx(locator) {}
  int Foo() override { return 3; }
};

// No-service classes are built without the locator's allocator, as ClassFactoryCountsWhileAlive
// checks.
class HeapSample : public ObjectRootEx<NoServiceStrategy>, public IFoo {
 public:
  using interfaces = InterfaceList<IFoo>;
  int Foo() override { return 4; }
};

// Its interface list is empty, so no id is answered, not even 0.
class Silent : public ObjectRootEx<NoServiceStrategy>, public IFoo {
 public:
  using interfaces = InterfaceList<>;
  int Foo() override { return 5; }
};

// SimpleObjectBase takes the interfaces directly. It starts at count 0 and leaves out untouched on
// an unknown id.
class SimpleSample : public SimpleObjectBase<NoServiceStrategy, IFoo, IBar> {
 public:
  int Foo() override { return 6; }
  int Bar() override { return 7; }
};

// Offers IBar only while `offered` is set.
class Optional : public ObjectRootEx<NoServiceStrategy>, public IFoo, public IBar {
 public:
  using interfaces = InterfaceList<IFoo>;
  int Foo() override { return 9; }
  int Bar() override { return 10; }
  // Gives the IBar face for the IBar id only while offered is set, otherwise nullptr; IBar is not
  // in the list, so this is the only way it is answered.
  void* OptionalFace(iid_t iid) { return offered && iid == IBar::IID ? static_cast<IBar*>(this) : nullptr; }
  bool offered = false;
};

class ObjectModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_behaviour = Behaviour();
    // The counter at test start; any object or factory still alive at TearDown makes the counts
    // differ.
    before = detail::ModuleLockCount();
  }
  void TearDown() override { EXPECT_EQ(detail::ModuleLockCount(), before); }

  TestServices services;
  int32_t before = 0;
};

TEST_F(ObjectModelTest, FacesShareOneCountAndAnswerTheSameIds) {
  IFoo* foo = nullptr;
  ASSERT_EQ(CreateObject<Sample>(&services.locator, IFoo::IID, out_ptr(&foo)), sOk);
  EXPECT_EQ(detail::ModuleLockCount(), before + 1);
  EXPECT_EQ(services.allocator.allocs, 1);

  IBar* bar = nullptr;
  ASSERT_EQ(foo->QueryInterface(IBar::IID, out_ptr(&bar)), sOk);
  IBarExtended* ext = nullptr;
  ASSERT_EQ(bar->QueryInterface(IBarExtended::IID, out_ptr(&ext)), sOk);
  EXPECT_EQ(static_cast<IBar*>(ext), bar);  // both ids live on one face
  EXPECT_EQ(bar->Bar(), 2);

  IObject* first = nullptr;
  ASSERT_EQ(bar->QueryInterface(0, out_ptr(&first)), sOk);
  EXPECT_EQ(first, static_cast<IObject*>(foo));  // id 0 gives the first face

  // References so far: foo 1, bar 2, ext 3, first 4, so this AddRef returns 5 and releasing bar
  // returns 4. Three more releases leave foo's single reference, and the last one destroys the
  // object and frees its one allocation.
  EXPECT_EQ(foo->AddRef(), 5u);
  EXPECT_EQ(bar->Release(), 4u);
  first->Release();
  ext->Release();
  bar->Release();
  EXPECT_EQ(g_behaviour.destroyed, 0);
  EXPECT_EQ(foo->Release(), 0u);
  EXPECT_EQ(g_behaviour.destroyed, 1);
  EXPECT_EQ(services.allocator.frees, 1);  // memory went back to the locator's allocator
}

TEST_F(ObjectModelTest, UnknownIdNullsOutOnObjectButNotOnSimpleObject) {
  objptr_t<IFoo> foo;
  ASSERT_EQ(CreateObject<Sample>(&services.locator, IFoo::IID, foo.receive_void()), sOk);
  // out starts non-null so the test can see the object reset it to nullptr on a failed lookup.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(foo->QueryInterface(0x9999, &out), eNoInterface);
  EXPECT_EQ(out, nullptr);

  // new gives count 0, so the first AddRef returns 1 and the final Release returns 0.
  auto* simple = new SimpleSample();
  EXPECT_EQ(simple->AddRef(), 1u);  // born with count 0
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(static_cast<IFoo*>(simple)->QueryInterface(0x9999, &out), eNoInterface);
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  IBar* bar = nullptr;
  ASSERT_EQ(static_cast<IFoo*>(simple)->QueryInterface(IBar::IID, out_ptr(&bar)), sOk);
  EXPECT_EQ(bar->Bar(), 7);
  bar->Release();
  EXPECT_EQ(static_cast<IFoo*>(simple)->Release(), 0u);
}

TEST_F(ObjectModelTest, ServicesReleasedInReverseOrder) {
  yla::testing::ReleaseLog log;
  {
    objptr_t<IFoo> foo;
    ASSERT_EQ(CreateObject<Sample>(&services.locator, IFoo::IID, foo.receive_void()), sOk);
    // The log is attached only after creation, so it records only the releases made while foo is
    // destroyed at the end of this block.
    services.allocator.log = &log;
    services.tracer.log = &log;
    services.locator.log = &log;
  }
  // The object's own services: locator, tracer, allocator; then the allocator
  // reference taken to free the memory.
  ASSERT_GE(log.released.size(), 3u);
  EXPECT_EQ(log.released[0], "locator");
  EXPECT_EQ(log.released[1], "tracer");
  EXPECT_EQ(log.released[2], "allocator");
  // Each service is back to the single reference TestServices holds.
  EXPECT_EQ(services.locator.refs, 1u);
  EXPECT_EQ(services.tracer.refs, 1u);
  EXPECT_EQ(services.allocator.refs, 1u);
}

// Every failure of CreateInstance leaves the counter, the memory and the
// services as they were.
TEST_F(ObjectModelTest, CreateInstanceFailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    bool noAllocator, noTracer, failAlloc, throwCtor;
    result_t finalConstruct;
    iid_t iid;
    result_t expected;
    bool traced;
  };
  const Case cases[] = {
      {"no allocator", true, false, false, false, sOk, IFoo::IID, eNotFound, false},
      {"out of memory", false, false, true, false, sOk, IFoo::IID, eOutOfMemory, true},
      {"constructor throws", false, false, false, true, sOk, IFoo::IID, eUnknownException, true},
      {"second step fails", false, false, false, false, eInvalidState, IFoo::IID, eInvalidState, false},
      {"id not answered", false, false, false, false, sOk, 0x9999, eNoInterface, false},
      {"no tracer", false, true, false, false, sOk, IFoo::IID, eNotFound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets fresh services, so counts from one case cannot leak into the next.
    TestServices s;
    if (c.noAllocator) s.locator.allocator = nullptr;
    if (c.noTracer) s.locator.tracer = nullptr;
    s.allocator.failAlloc = c.failAlloc;
    g_behaviour = Behaviour();
    g_behaviour.throwInConstructor = c.throwCtor;
    g_behaviour.finalConstruct = c.finalConstruct;

    // out starts non-null: the unanswered-id case sets it to nullptr, and every other failure
    // leaves it as given.
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CreateObject<Sample>(&s.locator, c.iid, &out), c.expected);
    if (c.iid == 0x9999)
      EXPECT_EQ(out, nullptr);
    else
      EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(detail::ModuleLockCount(), before);
    // Every allocation was freed, and every service reference taken was given back.
    EXPECT_EQ(s.allocator.allocs.load(), s.allocator.frees.load());
    EXPECT_EQ(s.allocator.refs, 1u);
    EXPECT_EQ(s.tracer.refs, 1u);
    EXPECT_EQ(s.locator.refs, 1u);
    auto lines = s.tracer.Lines();
    // Only out of memory and a throwing constructor write a trace: one line at level 300 that
    // starts with the construction-exception text. A missing service or a failed FinalConstruct
    // writes none.
    if (c.traced) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, 300);
      EXPECT_EQ(lines[0].text.rfind("Exception during object construction: ", 0), 0u) << lines[0].text;
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(ObjectModelTest, AllocatorOnlyClassNeedsNoTracer) {
  services.locator.tracer = nullptr;
  objptr_t<IFoo> foo;
  // Id 0 gives the first listed face, here IFoo.
  ASSERT_EQ(CreateObject<AllocatorOnly>(&services.locator, 0, foo.receive_void()), sOk);
  EXPECT_EQ(foo->Foo(), 3);
}

TEST_F(ObjectModelTest, ClassFactoryCountsWhileAlive) {
  IObjectFactory* factory = nullptr;
  ASSERT_EQ((MakeClassFactory<HeapSample, SimpleObjectFactory>(&services.locator, &factory)), sOk);
  // A live factory counts as one object and each object it makes adds one more. Releasing the
  // factory removes only its own count, and foo lives until the test body ends.
  EXPECT_EQ(detail::ModuleLockCount(), before + 1);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->QueryInterface(0x9999, &out), eNoInterface);
  objptr_t<IFoo> foo;
  ASSERT_EQ(factory->CreateInstance(&services.locator, IFoo::IID, foo.receive_void()), sOk);
  EXPECT_EQ(foo->Foo(), 4);
  EXPECT_EQ(detail::ModuleLockCount(), before + 2);
  EXPECT_EQ(services.allocator.allocs, 0);  // heap classes never touch the locator's allocator
  factory->Release();
  EXPECT_EQ(detail::ModuleLockCount(), before + 1);
}

TEST_F(ObjectModelTest, EmptyInterfaceListAnswersNothing) {
  result_t r;
  auto* silent = NewHeapObject<Silent>(&services.locator, &r);
  ASSERT_NE(silent, nullptr);
  void* out = nullptr;
  EXPECT_EQ(silent->QueryInterface(0, &out), eNoInterface);
  EXPECT_EQ(silent->Release(), 0u);
}

TEST_F(ObjectModelTest, OptionalFaceAnsweredOnlyWhileOffered) {
  result_t r;
  auto* object = NewHeapObject<Optional>(&services.locator, &r);
  ASSERT_NE(object, nullptr);
  void* out = reinterpret_cast<void*>(0x1);
  // Before offered is set, the IBar lookup fails and sets out to nullptr, even though the class
  // derives from IBar.
  EXPECT_EQ(object->QueryInterface(IBar::IID, &out), eNoInterface);
  EXPECT_EQ(out, nullptr);

  object->offered = true;
  ASSERT_EQ(object->QueryInterface(IBar::IID, &out), sOk);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IBar*>(object)));
  // Release returns 1: the lookup added one reference on top of the one NewHeapObject returned.
  EXPECT_EQ(static_cast<IBar*>(out)->Release(), 1u);  // one reference was added
  // Id 0 still gives the first face of the list.
  ASSERT_EQ(static_cast<IBar*>(object)->QueryInterface(0, &out), sOk);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IFoo*>(object)));
  static_cast<IFoo*>(out)->Release();
  EXPECT_EQ(object->Release(), 0u);
}

TEST_F(ObjectModelTest, AutoObjectsAndSimpleAutoImplIgnoreCounting) {
  // The AutoObject lives in the test's scope: AddRef and Release both return 0 and do not end its
  // life, while id 0 still yields the first face.
  AutoObject<HeapSample> owned;
  EXPECT_EQ(owned.AddRef(), 0u);
  EXPECT_EQ(owned.Release(), 0u);
  void* out = nullptr;
  EXPECT_EQ(owned.QueryInterface(0, &out), sOk);
  EXPECT_EQ(out, static_cast<void*>(static_cast<IFoo*>(&owned)));

  struct Impl : SimpleAutoImpl<IBar> {
    int Bar() override { return 8; }
  } impl;
  // SimpleAutoImpl returns 1 from both AddRef and Release without counting. It answers only its
  // own ids and leaves out untouched on a miss.
  EXPECT_EQ(impl.AddRef(), 1u);
  EXPECT_EQ(impl.Release(), 1u);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(impl.QueryInterface(0, &out), eNoInterface);  // not even id 0
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1));
  EXPECT_EQ(impl.QueryInterface(IBar::IID, &out), sOk);
}

TEST(ObjPtr, AssignmentTakesNewReferenceBeforeDroppingOld) {
  TestServices s;
  {
    // TestServices holds one reference, so wrapping the allocator makes 2 and copying makes 3.
    objptr_t<IAllocator> a(&s.allocator);
    EXPECT_EQ(s.allocator.refs, 2u);
    objptr_t<IAllocator> b = a;
    EXPECT_EQ(s.allocator.refs, 3u);
    b = a;  // same pointer: must not drop to zero in between
    EXPECT_EQ(s.allocator.refs, 3u);
    b.reset();
    EXPECT_EQ(s.allocator.refs, 2u);
    // Moving leaves a empty and takes over its reference without changing the count; c releases it
    // at the end of the block, bringing the count back to 1.
    objptr_t<IAllocator> c = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(s.allocator.refs, 2u);
  }
  EXPECT_EQ(s.allocator.refs, 1u);
}

}  // namespace
