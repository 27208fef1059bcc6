/*
 * Tests for variant_t and anyptr_t. They check that assigning a string gives the variant the
 * source's allocator, that byte ranges are shared while byte vectors are copied, that polymorphic
 * values are cloned through their allocator, that reset accepts only some types, and how field
 * type codes map to variant types. kPoint pairs Point with ops from SerObjDescriptorImpl and an
 * empty field list, which is enough for the cloning tests.
 */
#include <gtest/gtest.h>

#include <new>

#include "testing/fake_services.h"
#include "yla/rtl/serialization/variant.h"

namespace yla {
namespace {

struct Point {
  uint32_t x = 0;
  string_t label;
};
const SerObjDescriptorImpl<Point> kPointOps;
const SerFieldDescriptor kOnlyEnd[] = {SerFieldEnd()};
const SerObjDescriptor kPoint{0x1234, "Point", sizeof(Point), kOnlyEnd, &kPointOps};

// Each assignment replaces the string's allocator with the source's, even when the target already
// holds a string, so the stored allocator follows the last source.
TEST(Variant, NarrowStringTakesTheSourcesAllocator) {
  testing::CountingAllocator a, b;
  string_t first("first", Allocator<char>(&a));
  string_t second("a longer second text", Allocator<char>(&b));
  variant_t v;
  VariantAssignTyped(&v, &first, vt::kString);
  EXPECT_EQ(&a, v.str().get_allocator().get());
  VariantAssignTyped(&v, &second, vt::kString);
  EXPECT_EQ(&b, v.str().get_allocator().get());
  EXPECT_TRUE(v.str() == "a longer second text");
  VariantClear(&v);
  EXPECT_EQ(vt::kEmpty, v.type);
}

// Copying a byte range gives a second view of the same memory. Assigning a vector makes an
// independent copy reserved to the source's size, so changing the source afterwards leaves the
// variant at 1 and its capacity at 3.
TEST(Variant, ByteRangeSharesAndVectorCopies) {
  uint8_t bytes[3] = {1, 2, 3};
  byte_range_t range{bytes, bytes + 3};
  variant_t a, b;
  VariantAssignTyped(&a, &range, vt::kByteRange);
  VariantCopy(&b, &a);
  EXPECT_EQ(bytes, b.range.begin);
  EXPECT_EQ(bytes + 3, b.range.end);

  byte_vector_t vector(bytes, 3);
  VariantAssignTyped(&a, &vector, vt::kByteVector);
  vector[0] = 9;
  EXPECT_EQ(1, a.bytes()[0]);
  EXPECT_EQ(3u, a.bytes().capacity());
}

// A copied variant holds a distinct clone with the same values. A borrowed object with no
// allocator makes assignment throw and leaves b's clone in place, and an empty source releases b's
// object.
TEST(Variant, PolymorphicValuesAreCloned) {
  testing::CountingAllocator allocator;
  {
    Point p;
    p.x = 7;
    p.label = "seven";
    anyptr_t owned(anyptr_t(&p, &kPoint, nullptr), &allocator);
    variant_t a, b;
    VariantAssignTyped(&a, &owned, vt::kAnyPtr);
    VariantCopy(&b, &a);
    ASSERT_NE(nullptr, b.any().object);
    EXPECT_NE(a.any().object, b.any().object);
    EXPECT_EQ(7u, static_cast<Point*>(b.any().object)->x);
    EXPECT_TRUE(static_cast<Point*>(b.any().object)->label == "seven");

    // An object without an allocator cannot be cloned; the target is unchanged.
    anyptr_t borrowed(&p, &kPoint);
    EXPECT_THROW(VariantAssignTyped(&b, &borrowed, vt::kAnyPtr), std::bad_alloc);
    EXPECT_NE(nullptr, b.any().object);
    // An empty source only drops the target's object.
    anyptr_t empty;
    VariantAssignTyped(&b, &empty, vt::kAnyPtr);
    EXPECT_EQ(nullptr, b.any().object);
  }
  // After the scope ends, every clone made through the allocator must have been freed.
  EXPECT_EQ(allocator.allocs.load(), allocator.frees.load());
}

TEST(Variant, ResetToType) {
  variant_t v;
  struct Case {
    uint32_t type;
    result_t expected;
    uint32_t after;
  } cases[] = {
      {vt::kU64, sOk, vt::kU64},           {vt::kWString, sOk, vt::kWString},
      {vt::kAnyPtr, sOk, vt::kAnyPtr},     {vt::kByteVector, sOk, vt::kByteVector},
      {vt::kObject, eNotSupported, 0},      {vt::kByteRange, eNotSupported, 0},
      {vt::Pointer(vt::kU32), eNotSupported, 0}, {vt::kVectorBit | vt::kU32, eNotSupported, 0},
  };
  // Each case starts from a U32 value. Unsupported types return eNotSupported and leave the
  // variant empty (type 0), because reset clears it first.
  for (const Case& c : cases) {
    VariantSetU32(&v, 5);
    EXPECT_EQ(c.expected, VariantResetToType(&v, c.type)) << c.type;
    EXPECT_EQ(c.after, v.type) << c.type;
  }
}

TEST(Variant, FieldTypeCodes) {
  struct Case {
    uint32_t code;
    uint32_t type;
  } cases[] = {{2, vt::kU8},        {3, vt::kU16},   {8, vt::kU16},    {4, vt::kU32},   {25, vt::kU32},
               {63, vt::kU32},      {30, vt::kU64},  {38, vt::kBool},  {15, vt::kI8},   {54, vt::kI32},
               {17, vt::kI16},      {19, vt::kI64},  {32, vt::kDouble}, {65, vt::kString}, {39, vt::kDateTime},
               {41, vt::kByteRange}, {64, vt::kWString}, {37, 0},      {40, 0},          {12, 0}};
  // Codes missing from the mapping, such as 12, 37 and 40, give type 0.
  for (const Case& c : cases) EXPECT_EQ(c.type, FieldTypeToVariantType(c.code)) << c.code;
}

TEST(AnyPtr, CopyNeedsAnAllocatorAndReleaseKeepsTheDescriptor) {
  testing::CountingAllocator allocator;
  Point p;
  anyptr_t borrowed(&p, &kPoint);
  // Copying a borrowed object without an allocator throws std::bad_alloc.
  EXPECT_THROW(anyptr_t copy(borrowed), std::bad_alloc);
  {
    anyptr_t copy(borrowed, &allocator);
    // The copy raises the allocator's reference count from 1 to 2, and it drops back to 1 when the
    // copy is destroyed.
    EXPECT_EQ(2u, allocator.refs.load());
    copy.ReleaseObject();
    EXPECT_EQ(nullptr, copy.object);
    EXPECT_EQ(&kPoint, copy.descriptor);
  }
  EXPECT_EQ(1u, allocator.refs.load());
  EXPECT_EQ(allocator.allocs.load(), allocator.frees.load());
}

}  // namespace
}  // namespace yla
