/*
 * Checks the basic_string_t types against CountingAllocator, which records every block and
 * reference so TearDown can require each test to give all of them back. The tests pin down the
 * memory layout that other modules read and the inline buffer of 15 narrow or 7 wide units. They
 * also cover how capacity is chosen and grows, the length limits and their exception texts, and
 * how copies, moves, assignment and swap treat blocks and allocators. The rest cover editing,
 * search and comparison. Many checks use the allocator's 0xCD fill or its block map to see which
 * bytes and blocks an operation touched.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

#include "counting_allocator.h"
#include "yla/rtl/types/basic_string.h"

using yla::string_t;
using yla::wstring_t;
using yla_test::CountingAllocator;

namespace {

// Every test ends with all blocks given back and all references dropped.
class StringTest : public ::testing::Test {
 protected:
  // Both allocators are checked, so a test that hands a string to other must also leave no block
  // or reference there.
  void TearDown() override {
    for (CountingAllocator* a : {&alloc, &other}) {
      EXPECT_EQ(a->refs, 0u);
      EXPECT_TRUE(a->blocks.empty());
      EXPECT_EQ(a->foreignFrees, 0);
    }
  }
  yla::Allocator<char> narrow() { return yla::Allocator<char>(&alloc); }
  yla::Allocator<char16_t> wide() { return yla::Allocator<char16_t>(&alloc); }

  CountingAllocator alloc;
  CountingAllocator other;
};

template <class S>
struct RawFields {
  const void* data;
  uint32_t size;
  uint32_t capacity;
  yla::IAllocator* allocator;
  const unsigned char* inlineBuffer;
};

// Reads the fields from memory where other modules expect them.
template <class S>
RawFields<S> ReadRaw(const S& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(&s);
  RawFields<S> f;
  std::memcpy(&f.data, p, sizeof(void*));
  std::memcpy(&f.size, p + sizeof(void*), 4);
  std::memcpy(&f.capacity, p + sizeof(void*) + 4, 4);
  std::memcpy(&f.allocator, p + sizeof(void*) + 8, sizeof(void*));
  f.inlineBuffer = p + 2 * sizeof(void*) + 8;
  return f;
}

// Keeps only the low byte of each unit, which is enough for the ASCII texts it is used on.
std::string Narrow(const wstring_t& w) {
  std::string r;
  for (char16_t c : w) r.push_back(static_cast<char>(c));
  return r;
}

}  // namespace

// Each string type is two pointers, two 32-bit counts and a 16-byte inline buffer. Five narrow
// characters fit inline with capacity 15, which is 16 bytes less the terminator. Ten wide units
// exceed the inline 7 and move to a heap block of capacity 14. A string built without an allocator
// reports a null allocator.
TEST_F(StringTest, FieldLayoutIsDataSizeCapacityAllocatorInlineBuffer) {
  static_assert(sizeof(string_t) == 2 * sizeof(void*) + 8 + 16, "narrow layout");
  static_assert(sizeof(wstring_t) == 2 * sizeof(void*) + 8 + 16, "wide layout");

  string_t s("hello", narrow());
  RawFields<string_t> f = ReadRaw(s);
  EXPECT_EQ(f.data, s.data());
  EXPECT_EQ(f.data, f.inlineBuffer);
  EXPECT_EQ(f.size, 5u);
  EXPECT_EQ(f.capacity, 15u);
  EXPECT_EQ(f.allocator, &alloc);
  EXPECT_EQ(std::memcmp(f.inlineBuffer, "hello", 6), 0);

  wstring_t w(u"0123456789");
  RawFields<wstring_t> g = ReadRaw(w);
  EXPECT_EQ(g.data, w.data());
  EXPECT_NE(g.data, g.inlineBuffer);
  EXPECT_EQ(g.size, 10u);
  EXPECT_EQ(g.capacity, 14u);
  EXPECT_EQ(g.allocator, nullptr);
}

// Null text, no text and empty text all give an inline, terminated string without any allocation.
// The wide inline capacity is 7 because 16 bytes hold eight units, one of them the terminator.
TEST_F(StringTest, EmptyStringsAreInlineAndTerminated) {
  const char* nullText = nullptr;
  string_t fromNull(nullText);
  string_t empty;
  wstring_t wideEmpty;
  for (const string_t* s : {&fromNull, &empty}) {
    EXPECT_EQ(s->size(), 0u);
    EXPECT_EQ(s->capacity(), 15u);
    EXPECT_TRUE(s->is_inline());
    EXPECT_EQ(s->c_str()[0], '\0');
  }
  EXPECT_EQ(wideEmpty.capacity(), 7u);
  EXPECT_TRUE(wideEmpty.is_inline());
  EXPECT_EQ(alloc.allocs, 0);
}

// Fifteen characters still fit inline. The sixteenth forces the first heap block, with capacity 30
// (twice the inline 15) and a 31-byte allocation that includes the terminator. For wide text the
// eighth unit gives capacity 14, and 2 × 14 + 2 = 30 bytes.
TEST_F(StringTest, InlineLimitAndFirstHeapBlock) {
  string_t s(narrow());
  s.append("123456789012345");
  EXPECT_TRUE(s.is_inline());
  EXPECT_EQ(alloc.allocs, 0);
  s.push_back('x');
  EXPECT_FALSE(s.is_inline());
  EXPECT_EQ(s.capacity(), 30u);
  EXPECT_EQ(alloc.lastSize, 31u);  // capacity + NUL
  EXPECT_STREQ(s.c_str(), "123456789012345x");

  wstring_t w(wide());
  w.append(u"1234567");
  EXPECT_TRUE(w.is_inline());
  w.push_back(u'8');
  EXPECT_EQ(w.capacity(), 14u);
  EXPECT_EQ(alloc.lastSize, 30u);  // 2 x capacity + 2
  EXPECT_TRUE(w == u"12345678");
}

// Capacity built from text stays at the inline capacity while the text fits. Otherwise it is the
// larger of twice the inline capacity and the length. Narrow 16 gives 30 and 40 gives 40; wide 8
// gives 14 and 16 gives 16.
TEST_F(StringTest, CapacityOfStringsBuiltFromText) {
  struct Case {
    uint32_t length;
    uint32_t narrowCapacity;
    uint32_t wideCapacity;
  };
  const Case cases[] = {{7, 15, 7}, {8, 15, 14}, {16, 30, 16}, {20, 30, 20}, {40, 40, 40}};
  for (const Case& c : cases) {
    const std::string text(c.length, 'a');
    const std::u16string wtext(c.length, u'a');
    string_t s(text.c_str());
    wstring_t w(wtext.c_str());
    EXPECT_EQ(s.capacity(), c.narrowCapacity) << c.length;
    EXPECT_EQ(w.capacity(), c.wideCapacity) << c.length;
    EXPECT_EQ(s.size(), c.length);
    EXPECT_EQ(s[c.length], '\0');
  }
}

// From size 30 and capacity 30, one more character doubles the capacity to 60. Appending 100 to
// size 31 needs 131, which is above 120, so the exact need wins. Only one block stays alive
// because each growth frees the previous one.
TEST_F(StringTest, GrowthDoublesTheCapacity) {
  string_t s(std::string(30, 'a').c_str(), narrow());
  ASSERT_EQ(s.capacity(), 30u);
  s.push_back('b');
  EXPECT_EQ(s.capacity(), 60u);
  s.append(std::string(100, 'c').c_str());
  EXPECT_EQ(s.capacity(), 131u);  // size + n beats doubling
  EXPECT_EQ(alloc.blocks.size(), 1u);
}

// The source lies inside the string being appended to, and for the 20-character and wide cases the
// append outgrows the current buffer. The results show the source was still read in full.
TEST_F(StringTest, AppendingAStringToItselfDoublesIt) {
  for (const char* text : {"abcdef", "0123456789abcdefghij"}) {
    string_t s(text, narrow());
    s.append(s);
    EXPECT_EQ(std::string(s.c_str()), std::string(text) + text);
    s.append(s.data() + 2, 3);
    EXPECT_EQ(std::string(s.c_str()), std::string(text) + text + std::string(text + 2, 3));
  }
  wstring_t w(u"1234", wide());
  w.append(w);
  w.append(w);
  EXPECT_TRUE(w == u"1234123412341234");
}

// With an explicit count, an embedded NUL counts as a character, so a\0b differs from a even
// though both read the same as C strings.
TEST_F(StringTest, TextWithCountKeepsEmbeddedNuls) {
  string_t s("a\0b", 3);
  EXPECT_EQ(s.size(), 3u);
  EXPECT_EQ(s[1], '\0');
  EXPECT_FALSE(s == string_t("a"));
}

// 20 copies exceed the inline 15 and take capacity 30, twice the inline size.
TEST_F(StringTest, FillConstructor) {
  string_t s(20, 'z');
  EXPECT_EQ(std::string(s.c_str()), std::string(20, 'z'));
  EXPECT_EQ(s.capacity(), 30u);
  wstring_t w(3, u'q');
  EXPECT_TRUE(w == u"qqq");
}

// The bad_alloc cases at the end show the narrow limit is 0xFFFFFFFD units and the wide one
// 0x7FFFFFFE. One more unit throws length_error whose text names the member that checked. The fill
// constructor checks its count itself, so 0xFFFFFFFF names the constructor while 0xFFFFFFFE
// reaches reserve_extra. With size 4, an extra of 0xFFFFFFFE - 4 asks for a total of 0xFFFFFFFE.
// With fail set no allocation succeeds, so allocs stays 0.
TEST_F(StringTest, LengthLimitsThrowWithTheirTextsAndChangeNothing) {
  alloc.fail = true;  // a request that passes the limit check fails to allocate
  string_t s("keep", narrow());
  wstring_t w(u"keep", wide());
  auto expectLength = [](auto&& f, const char* text) {
    try {
      f();
      ADD_FAILURE() << "no exception, expected " << text;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), text);
    }
  };
  expectLength([&] { string_t(0xFFFFFFFFu, 'a', narrow()); }, "yla::basic_string_t fill constructor");
  expectLength([&] { string_t(0xFFFFFFFEu, 'a', narrow()); }, "yla::basic_string_t::reserve_extra()");
  expectLength([&] { wstring_t(0x7FFFFFFFu, u'a', wide()); }, "yla::basic_string_t::reserve_extra()");
  expectLength([&] { s.reserve_extra(0xFFFFFFFEu - 4); }, "yla::basic_string_t::reserve_extra()");
  expectLength([&] { w.reserve_extra(0x7FFFFFFFu - 4); }, "yla::basic_string_t::reserve_extra()");
  expectLength([&] { s.append("x", 0xFFFFFFFEu - 4); }, "yla::basic_string_t::reserve_extra()");
  expectLength([&] { s.assign("x", 0xFFFFFFFEu); }, "yla::basic_string_t::resize_extra_at");
  expectLength([&] { s.resize_extra_at(nullptr, 0xFFFFFFFEu - 4, 0, 0); }, "yla::basic_string_t::resize_extra_at");
  expectLength([&] { s.insert(0, "x", 0xFFFFFFFEu - 4); }, "yla::basic_string_t::insert");

  // Exactly at the limit the check passes and the allocation is attempted.
  EXPECT_THROW(s.reserve_extra(0xFFFFFFFDu - 4), std::bad_alloc);
  EXPECT_THROW(w.reserve_extra(0x7FFFFFFEu - 4), std::bad_alloc);

  EXPECT_TRUE(s == "keep");
  EXPECT_EQ(s.capacity(), 15u);
  EXPECT_TRUE(w == u"keep");
  EXPECT_EQ(alloc.allocs, 0);
}

// A throwing constructor must not leave its reference on the allocator behind; TearDown checks
// that the count is back to 0.
TEST_F(StringTest, FailedConstructionReleasesTheAllocator) {
  alloc.fail = true;
  EXPECT_THROW(string_t("a text longer than fifteen", narrow()), std::bad_alloc);
  EXPECT_THROW(wstring_t(10, u'x', wide()), std::bad_alloc);
  // TearDown checks the reference count is back to zero.
}

// The copy takes its own reference on the same allocator and is sized for the text, not for the
// source's capacity, so five characters land inline.
TEST_F(StringTest, CopySharesTheAllocatorAndStartsInline) {
  string_t s("short", narrow());
  s.reserve_extra(100);
  ASSERT_FALSE(s.is_inline());
  string_t copy(s);
  EXPECT_EQ(copy.allocator(), &alloc);
  EXPECT_EQ(alloc.refs, 2u);
  EXPECT_TRUE(copy.is_inline());
  EXPECT_EQ(copy.capacity(), 15u);
  EXPECT_TRUE(copy == s);
}

// A heap string hands its block over and is left empty and inline with capacity 15, while an
// inline string is copied. On move assignment the target gives up its old block and the other
// allocator, and takes both the block and the allocator of the source.
TEST_F(StringTest, MoveTakesTheHeapBlockAndCopiesInlineText) {
  string_t heap("0123456789abcdefghij", narrow());
  const char* block = heap.data();
  string_t moved(std::move(heap));
  EXPECT_EQ(moved.data(), block);
  EXPECT_EQ(moved.allocator(), &alloc);
  EXPECT_TRUE(heap.empty());
  EXPECT_TRUE(heap.is_inline());
  EXPECT_EQ(heap.capacity(), 15u);

  wstring_t small(u"abc", wide());
  wstring_t movedSmall(std::move(small));
  EXPECT_TRUE(movedSmall.is_inline());
  EXPECT_TRUE(movedSmall == u"abc");
  EXPECT_TRUE(small.empty());

  string_t target("old text that needs a heap block", yla::Allocator<char>(&other));
  target = std::move(moved);
  EXPECT_EQ(target.data(), block);
  EXPECT_EQ(target.allocator(), &alloc);
}

// The existing block of capacity 40 holds the 20 characters, so assignment copies into it and
// keeps capacity 40. The one new allocation belongs to the source.
TEST_F(StringTest, CopyAssignmentWithTheSameAllocatorReusesTheBlock) {
  string_t target(std::string(40, 't').c_str(), narrow());
  const char* block = target.data();
  const int allocsBefore = alloc.allocs;
  string_t source("0123456789abcdefghij", narrow());
  target = source;
  EXPECT_EQ(target.data(), block);
  EXPECT_EQ(target.capacity(), 40u);
  EXPECT_EQ(alloc.allocs, allocsBefore + 1);  // only the source's block
  EXPECT_STREQ(target.c_str(), "0123456789abcdefghij");
}

// Capacity 15 cannot hold 40 characters, so the target grows to exactly 40.
TEST_F(StringTest, CopyAssignmentGrowsWhenTheBlockIsTooSmall) {
  string_t target("abc", narrow());
  string_t source(std::string(40, 's').c_str(), narrow());
  target = source;
  EXPECT_EQ(target.capacity(), 40u);
  EXPECT_TRUE(target == source);
  const string_t& same = target;
  target = same;  // self-assignment leaves it alone
  EXPECT_TRUE(target == source);
}

// With different allocators, the target frees its block, drops its reference on alloc and copies
// into a new block from other, which then holds two blocks.
TEST_F(StringTest, CopyAssignmentWithAnotherAllocatorTakesTheSourceAllocator) {
  string_t target(std::string(40, 't').c_str(), narrow());
  string_t source("from other allocator", yla::Allocator<char>(&other));
  target = source;
  EXPECT_EQ(target.allocator(), &other);
  EXPECT_EQ(alloc.refs, 0u);
  EXPECT_TRUE(alloc.blocks.empty());
  EXPECT_TRUE(target == source);
  EXPECT_EQ(other.blocks.size(), 2u);
}

// Swapping must point each inline string's data at its new owner's inline buffer, or b would point
// into a. Heap blocks and allocators change places, and two inline strings swap contents.
TEST_F(StringTest, SwapFixesInlinePointersAndSwapsAllocators) {
  string_t a("inline", narrow());
  string_t b("on the heap, longer than fifteen", yla::Allocator<char>(&other));
  a.swap(b);
  EXPECT_TRUE(b.is_inline());
  EXPECT_STREQ(b.c_str(), "inline");
  EXPECT_EQ(b.allocator(), &alloc);
  EXPECT_FALSE(a.is_inline());
  EXPECT_EQ(a.allocator(), &other);
  EXPECT_STREQ(a.c_str(), "on the heap, longer than fifteen");

  string_t c("one"), d("two");
  c.swap(d);
  EXPECT_TRUE(c.is_inline() && d.is_inline());
  EXPECT_STREQ(c.c_str(), "two");
  EXPECT_STREQ(d.c_str(), "one");
}

TEST_F(StringTest, ResizeExtraAtOpensAGapAndSkipsItWhenGrowing) {
  // Grows: the gap's old characters are not copied; the old block stays
  // readable through the retained buffer until it is released.
  {
    // Here size 18 grows by 20, and the 3 units at position 2 become a 23-unit gap. "01" stays,
    // the gap keeps the new block's 0xCD fill, and "56789ABCDEFGH" starts at 25. 38 units exceed
    // capacity 30, so capacity doubles to 60, and the old 31-byte block goes to retained intact.
    string_t s("0123456789ABCDEFGH", narrow());  // capacity 30
    // Frees through the string's allocator, so it goes before the string.
    yla::RetainedBuffer<char> retained;
    const char* oldBlock = s.data();
    s.resize_extra_at(&retained, 20, 2, 3);
    EXPECT_EQ(s.size(), 38u);
    EXPECT_EQ(s.capacity(), 60u);
    EXPECT_EQ(std::string(s.data(), 2), "01");
    EXPECT_EQ(std::string(s.data() + 2, 23), std::string(23, '\xCD'));  // untouched
    EXPECT_EQ(std::string(s.data() + 25), "56789ABCDEFGH");
    EXPECT_EQ(retained.data(), oldBlock);
    EXPECT_EQ(retained.size(), 31u);
    EXPECT_STREQ(retained.data(), "0123456789ABCDEFGH");
    EXPECT_EQ(alloc.blocks.size(), 2u);
  }
  EXPECT_TRUE(alloc.blocks.empty());

  // Fits: the tail moves up in place.
  string_t s("abcdef", narrow());
  // "abcdef" with 2 more units and a 2-unit span at position 1 becomes size 8, with "def" moved
  // from position 3 to 5 inside the same buffer.
  s.resize_extra_at(nullptr, 2, 1, 2);
  EXPECT_EQ(s.size(), 8u);
  EXPECT_EQ(std::string(s.data(), 1), "a");
  EXPECT_EQ(std::string(s.data() + 5), "def");
}

// Each growth with a retained buffer hands over the old block and frees the block held before. The
// first is 15 units, capacity 14 plus the terminator; the second is 111 units, capacity 110 plus
// the terminator, since 10 + 100 beats twice 14.
TEST_F(StringTest, RetainedBufferFreesItsPreviousBlockOnReuse) {
  yla::RetainedBuffer<char16_t> retained;
  wstring_t w(u"0123456789", wide());
  w.reserve_extra(100, &retained);
  EXPECT_EQ(retained.size(), 15u);
  w.reserve_extra(1000, &retained);
  EXPECT_EQ(retained.size(), 111u);
  EXPECT_EQ(alloc.blocks.size(), 2u);  // the current and the last retained
  retained.reset();
  EXPECT_EQ(alloc.blocks.size(), 1u);
  // An inline buffer is never handed out.
  wstring_t small(u"ab", wide());
  small.reserve_extra(50, &retained);
  EXPECT_EQ(retained.data(), nullptr);
}

// Assigning 40 characters to an empty inline string allocates capacity 40, and shorter assignments
// reuse that block. Assigning from the string's own data works even though source and destination
// overlap. resize pads with the given character or truncates.
TEST_F(StringTest, AssignResizeAndClear) {
  string_t s(narrow());
  s.assign("0123456789abcdefghij0123456789abcdefghij");
  EXPECT_EQ(s.capacity(), 40u);
  s.assign("short");
  EXPECT_STREQ(s.c_str(), "short");
  EXPECT_EQ(s.capacity(), 40u);
  s.assign(s.data() + 1, 3);  // from inside itself
  EXPECT_STREQ(s.c_str(), "hor");
  s.resize(6, '!');
  EXPECT_STREQ(s.c_str(), "hor!!!");
  s.resize(2);
  EXPECT_STREQ(s.c_str(), "ho");
  s.clear();
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.c_str()[0], '\0');
}

// Inserting from its own data grows the string from 12 to 17, past the inline 15, so the source
// range lies in the buffer being replaced; the result shows it was read in full. Inserting past
// the end throws out_of_range, and the search members return npos when nothing is found.
TEST_F(StringTest, InsertEraseReplaceAndSearch) {
  string_t s("hello world", narrow());
  s.insert(5, ",");
  EXPECT_STREQ(s.c_str(), "hello, world");
  s.insert(0, s.data() + 7, 5);  // from inside itself, growing
  EXPECT_STREQ(s.c_str(), "worldhello, world");
  s.erase(0, 5);
  EXPECT_STREQ(s.c_str(), "hello, world");
  s.replace(0, 5, "goodbye", 7);
  EXPECT_STREQ(s.c_str(), "goodbye, world");
  s.replace(0, 7, "hi", 2);
  EXPECT_STREQ(s.c_str(), "hi, world");
  EXPECT_THROW(s.insert(100, "x"), std::out_of_range);

  string_t path("/opt/lib/qr_service");
  EXPECT_EQ(path.rfind('/'), 8u);
  EXPECT_EQ(path.find('/'), 0u);
  EXPECT_EQ(path.find(string_t("lib")), 5u);
  EXPECT_EQ(path.find('#'), string_t::npos);
  EXPECT_STREQ(path.substr(9).c_str(), "qr_service");
}

// compare(pos, n, text, len) takes at most n units from pos, and pos equal to size gives an empty
// range. A pos beyond size throws out_of_range whose text names compare.
TEST_F(StringTest, Compare) {
  const string_t s("abcdef");
  struct Case {
    uint32_t pos;
    uint32_t n;
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {0, string_t::npos, "abcdef", 0},
      {0, string_t::npos, "abcdeg", -1},
      {0, string_t::npos, "abc", 1},      // tie: the shorter side is lesser
      {0, 3, "abcdef", -1},               // n shortens this side
      {2, 2, "cd", 0},
      {6, string_t::npos, "", 0},         // position at the end: empty range
      {6, string_t::npos, "a", -1},
      {0, string_t::npos, "\xE9", -1},    // bytes compare unsigned
  };
  for (const Case& c : cases)
    EXPECT_EQ(s.compare(c.pos, c.n, c.text, static_cast<uint32_t>(std::strlen(c.text))), c.expected)
        << c.pos << " " << c.text;

  try {
    s.compare(7, 1, "a", 1);
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "yla::basic_string_t::compare");
  }

  // UTF-16 texts compare by their bytes in memory, not by unit value.
  const char16_t hi[] = {0x0100, 0};
  const char16_t lo[] = {0x00FF, 0};
  // The test expects 0x0100 below 0x00FF. That matches little-endian memory, where their first
  // bytes are 00 and FF.
  EXPECT_LT(wstring_t(hi).compare(wstring_t(lo)), 0);
}

// Equality looks only at contents, not at which allocator holds them.
TEST_F(StringTest, Equality) {
  EXPECT_TRUE(string_t("abc") == string_t("abc", narrow()));
  EXPECT_FALSE(string_t("abc") == string_t("abcd"));
  EXPECT_FALSE(string_t("abc") == string_t("abd"));
  EXPECT_TRUE(string_t() == string_t(""));
  EXPECT_TRUE(wstring_t(u"x") != u"y");
}

// append(count, code point) returns the number of units it added: 3 for 0x42 and 2 for two 0xFFFF.
// It returns 0 both for a zero count and for 0x10000, which adds nothing. The final size 6 is 1 +
// 3 + 2.
TEST_F(StringTest, WideAppendOfRepeatedUnit) {
  wstring_t w(u"a", wide());
  EXPECT_EQ(w.append(3u, 0x42u), 3u);
  EXPECT_EQ(Narrow(w), "aBBB");
  EXPECT_EQ(w.append(2u, 0x10000u), 0u);
  EXPECT_EQ(w.append(0u, 0x43u), 0u);
  EXPECT_EQ(w.append(2u, 0xFFFFu), 2u);
  EXPECT_EQ(w.size(), 6u);
  EXPECT_EQ(w[5], char16_t(0xFFFF));
}
