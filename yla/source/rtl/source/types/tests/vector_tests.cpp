/*
 * Tests yla::vector_t against counting allocators, so each test can check how many blocks were
 * taken, what size was requested and that every block is given back. The fixture owns two
 * allocators and checks both in TearDown, which makes every test a leak check as well. The cases
 * cover the raw four-pointer layout, size limits and their messages, growth rules, zero-filling
 * resize, adding items that alias the vector's own storage, insert and erase order, and how copy,
 * assignment, move and swap treat the allocator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"

using yla::string_t;
using yla::vector_t;
using yla_test::CountingAllocator;

namespace {

class VectorTest : public ::testing::Test {
 protected:
  // Runs after every test: neither allocator may hold a live block, a remaining reference or a
  // counted foreign free.
  void TearDown() override {
    for (CountingAllocator* a : {&alloc, &other}) {
      EXPECT_EQ(a->refs, 0u);
      EXPECT_TRUE(a->blocks.empty());
      EXPECT_EQ(a->foreignFrees, 0);
    }
  }
  template <class T>
  yla::Allocator<T> from(CountingAllocator& a) {
    return yla::Allocator<T>(&a);
  }

  CountingAllocator alloc;
  CountingAllocator other;
};

// A uint8_t placed before a uint32_t leaves padding bytes, so the zero-fill check also covers
// bytes that no member writes.
struct Padded {
  uint8_t a;
  uint32_t b;
};

template <class T>
std::vector<T> Items(const vector_t<T>& v) {
  return std::vector<T>(v.begin(), v.end());
}

}  // namespace

TEST_F(VectorTest, FieldLayoutIsBeginEndStorageEndAllocator) {
  // The vector holds exactly four pointer-sized fields; a default-constructed vector has all four
  // null.
  static_assert(sizeof(vector_t<int>) == 4 * sizeof(void*), "layout");
  vector_t<int> empty;
  void* raw[4];
  std::memcpy(raw, &empty, sizeof raw);
  EXPECT_EQ(raw[0], nullptr);
  EXPECT_EQ(raw[1], nullptr);
  EXPECT_EQ(raw[2], nullptr);
  EXPECT_EQ(raw[3], nullptr);

  // Reserving 8 and adding 2 makes the pointers distinct: begin, begin + 2 and begin + 8, with the
  // allocator in the fourth slot.
  vector_t<int> v(from<int>(alloc));
  v.reserve(8);
  v.push_back(1);
  v.push_back(2);
  std::memcpy(raw, &v, sizeof raw);
  EXPECT_EQ(raw[0], v.data());
  EXPECT_EQ(raw[1], v.data() + 2);
  EXPECT_EQ(raw[2], v.data() + 8);
  EXPECT_EQ(raw[3], &alloc);
  EXPECT_EQ(alloc.lastSize, 8 * sizeof(int));
}

TEST_F(VectorTest, ItemLimits) {
  // Each limit equals UINT32_MAX / sizeof(T) - 1; for example, 0xFFFFFFFF / 4 - 1 = 0x3FFFFFFE for
  // uint32_t.
  EXPECT_EQ(vector_t<uint8_t>::max_size(), 0xFFFFFFFEu);
  EXPECT_EQ(vector_t<uint32_t>::max_size(), 0x3FFFFFFEu);
  EXPECT_EQ(vector_t<uint64_t>::max_size(), 0x1FFFFFFEu);

  vector_t<uint32_t> v(from<uint32_t>(alloc));
  v.push_back(7);
  const uint32_t limit = vector_t<uint32_t>::max_size();
  struct Case {
    std::function<void()> grow;
    const char* text;
  };
  const uint32_t item = 0;
  // Each call asks for more than limit items in total, counting the one already held, and must
  // throw length_error with the listed message.
  const Case cases[] = {
      {[&] { v.reserve(limit + 1); }, "vector::reserve"},
      {[&] { v.resize(limit + 1); }, "vector::append"},
      {[&] { v.append(&item, limit); }, "vector::append"},
      {[&] { v.append(limit, item); }, "vector::append"},
      {[&] { v.insert(v.begin(), &item, limit); }, "vector::insert"},
  };
  for (const Case& c : cases) {
    try {
      c.grow();
      ADD_FAILURE() << "no exception, expected " << c.text;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  // Every call throws before allocating: the item stays, and allocs is still 1 from the first
  // push_back.
  EXPECT_EQ(Items(v), std::vector<uint32_t>{7});
  EXPECT_EQ(alloc.allocs, 1);
}

TEST_F(VectorTest, OutOfMemoryThrowsBadAllocAndKeepsItems) {
  vector_t<int> v(from<int>(alloc));
  v.push_back(1);
  alloc.fail = true;
  // When allocation fails, push_back and resize throw bad_alloc and leave the existing items as
  // they were.
  EXPECT_THROW(v.push_back(2), std::bad_alloc);
  EXPECT_THROW(v.resize(5), std::bad_alloc);
  EXPECT_EQ(Items(v), std::vector<int>{1});
}

TEST_F(VectorTest, PushBackIntoAFullVectorDoublesOrAddsOne) {
  vector_t<int> v(from<int>(alloc));
  std::vector<uint32_t> capacities;
  for (int i = 0; i < 5; ++i) {
    v.push_back(i);
    capacities.push_back(v.capacity());
  }
  // Starting from empty, the first push gives capacity 1; after that, each push into a full vector
  // doubles the capacity.
  EXPECT_EQ(capacities, (std::vector<uint32_t>{1, 2, 4, 4, 8}));

  vector_t<int> r(from<int>(alloc));
  r.reserve(3);
  // Reserving 3 and appending 3 fills the vector; push_back then needs 4 and takes max(2 x 3, 3 +
  // 1) = 6.
  r.append(3, 9);
  r.push_back(1);
  EXPECT_EQ(r.capacity(), 6u);
  // With size 4, appending 3 needs 7, and 2 x 4 = 8 is larger.
  r.append(3, 8);
  EXPECT_EQ(r.capacity(), 8u);  // 2 x size beats size + n
  // With size 7, appending 20 needs 27, which is more than 2 x 7 = 14.
  r.append(20, 7);
  EXPECT_EQ(r.capacity(), 27u);  // size + n beats 2 x size
}

TEST_F(VectorTest, GrowingResizeAlwaysMovesAndZeroFills) {
  vector_t<Padded> v(from<Padded>(alloc));
  v.reserve(10);
  const Padded* before = v.data();
  // Growing resize allocates exactly the new size even though 10 were reserved, so the capacity
  // drops to 3 and the data moves.
  v.resize(3);
  EXPECT_NE(v.data(), before);
  EXPECT_EQ(v.capacity(), 3u);
  // Blocks come filled with 0xCD: every byte of a new item, padding too, is zero.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(v.data());
  for (std::size_t i = 0; i < 3 * sizeof(Padded); ++i) ASSERT_EQ(bytes[i], 0) << i;

  v[0].b = 5;
  // Shrinking keeps the block; only the size changes.
  v.resize(1);
  EXPECT_EQ(v.size(), 1u);
  EXPECT_EQ(v.capacity(), 3u);
  // Growing past 3 allocates exactly 4, keeps item 0 and zero-fills item 3.
  v.resize(4);
  EXPECT_EQ(v.capacity(), 4u);
  EXPECT_EQ(v[0].b, 5u);
  EXPECT_EQ(v[3].b, 0u);

  vector_t<string_t> s;
  s.resize(2, string_t("x"));
  // Without a value, the new item is default-constructed, which for a string means empty.
  s.resize(3);
  EXPECT_TRUE(s[1] == "x");
  EXPECT_TRUE(s[2].empty());
}

TEST_F(VectorTest, AtChecksTheIndex) {
  vector_t<int> v{1, 2, 3};
  EXPECT_EQ(v.at(2), 3);
  try {
    v.at(3);
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "yla::vector_t::at()");
  }
  const vector_t<int> empty;
  EXPECT_THROW(empty.at(0), std::out_of_range);
}

TEST_F(VectorTest, ItemsOfTheVectorItselfCanBeAddedWhileItGrows) {
  vector_t<string_t> v(from<string_t>(alloc));
  v.push_back(string_t("first item, long enough for the heap"));
  v.push_back(string_t("second"));
  // The vector is full, so push_back must reallocate while its argument still refers to the old
  // storage.
  ASSERT_EQ(v.size(), v.capacity());
  v.push_back(v[0]);
  EXPECT_TRUE(v[2] == "first item, long enough for the heap");

  vector_t<int> n{1, 2, 3, 4};
  ASSERT_EQ(n.size(), n.capacity());
  n.append(n.data(), 4);
  // After the append, n is 1 2 3 4 1 2 3 4; data() + 6 points at 3 4, which are inserted after the
  // first item.
  n.insert(n.begin() + 1, n.data() + 6, 2);
  EXPECT_EQ(Items(n), (std::vector<int>{1, 3, 4, 2, 3, 4, 1, 2, 3, 4}));
}

TEST_F(VectorTest, InsertAndEraseKeepOrder) {
  vector_t<string_t> v;
  for (const char* s : {"a", "b", "c"}) v.push_back(string_t(s));
  v.insert(v.begin() + 1, string_t("x"));
  v.insert(v.end(), string_t("y"));
  v.insert(v.begin(), string_t("z"));
  std::vector<std::string> got;
  for (const string_t& s : v) got.emplace_back(s.c_str());
  EXPECT_EQ(got, (std::vector<std::string>{"z", "a", "x", "b", "c", "y"}));

  // Erasing [1, 3) removes a and x; the next line then removes y.
  v.erase(v.begin() + 1, v.begin() + 3);
  v.erase(v.end() - 1);
  got.clear();
  for (const string_t& s : v) got.emplace_back(s.c_str());
  EXPECT_EQ(got, (std::vector<std::string>{"z", "b", "c"}));
}

TEST_F(VectorTest, CopyAndAssignmentShareTheSourceAllocator) {
  vector_t<int> source({1, 2, 3}, from<int>(alloc));
  vector_t<int> copy(source);
  EXPECT_EQ(copy.allocator(), &alloc);
  EXPECT_EQ(copy, source);
  EXPECT_NE(copy.data(), source.data());

  vector_t<int> target({9, 9, 9, 9, 9}, from<int>(other));
  // Assignment adopts the source's allocator and frees the target's old block through other.
  target = source;
  EXPECT_EQ(target.allocator(), &alloc);
  EXPECT_EQ(target, source);
  EXPECT_TRUE(other.blocks.empty());

  vector_t<int> moved(std::move(copy));
  // A moved-from vector is left empty with no storage.
  EXPECT_TRUE(copy.empty());
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(moved, source);

  target.swap(moved);
  EXPECT_EQ(target, source);
}

TEST_F(VectorTest, DestructionDestroysItemsAndFreesThroughTheAllocator) {
  CountingAllocator& strings = other;
  {
    vector_t<string_t> v(from<string_t>(alloc));
    for (int i = 0; i < 5; ++i) v.push_back(string_t("a string that lives on the heap", yla::Allocator<char>(&strings)));
    v.pop_back();
    // pop_back destroyed one string, so four string blocks remain, and the vector holds only its
    // current block after growing.
    EXPECT_EQ(strings.blocks.size(), 4u);
    EXPECT_EQ(alloc.blocks.size(), 1u);
    v.clear();
    // clear destroys every item, which frees each string's block.
    EXPECT_TRUE(strings.blocks.empty());
    v.push_back(string_t("again, a string that lives on the heap", yla::Allocator<char>(&strings)));
  }
  // TearDown checks both allocators are drained and released.
}
