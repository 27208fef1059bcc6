/*
 * Tests the store on its own: round trips of the file format and refusal of damaged bytes, the
 * holder rules for reading and settling, byte limits, reopening, failed writes, damaged files,
 * planted links, removal and name checks. Each QueueStoreTest builds its own QueueStore on a file
 * in a temporary folder, without going through OpenQueueStore's sharing. The addresses of two int
 * members serve as the two holders.
 */
#include "store/queue_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "temp_folder.h"

namespace queue_service {
namespace {

using Items = std::vector<std::pair<uint64_t, std::vector<uint8_t>>>;

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class QueueStoreTest : public ::testing::Test {
 protected:
  std::string Folder() { return temp.Path() + "/set"; }
  std::string File() { return Folder() + "/q.q"; }
  std::unique_ptr<QueueStore> Open(yla::result_t expected = yla::sOk) {
    auto store = std::make_unique<QueueStore>(Folder(), File());
    EXPECT_EQ(store->Open(), expected);
    return store;
  }
  void Put(QueueStore& store, const std::string& text, uint32_t limit = 1 << 20) {
    auto b = Bytes(text);
    ASSERT_EQ(store.Put(b.data(), static_cast<uint32_t>(b.size()), limit), yla::sOk);
  }
  std::string Read(QueueStore& store, const void* holder, uint64_t* id) {
    std::vector<uint8_t> bytes;
    if (store.Read(holder, &bytes, id) != yla::sOk) return "<none>";
    return std::string(bytes.begin(), bytes.end());
  }

  testing::TempFolder temp;
  // Two separate members, so &holderA and &holderB are different holders even though both values
  // are 0.
  const int holderA = 0, holderB = 0;
};

TEST(QueueFile, RoundTripsAndRefusesDamagedBytes) {
  // Includes an empty item and one whose bytes contain NUL and 0xff.
  const Items items{{3, Bytes("abc")}, {7, {}}, {9, Bytes(std::string("\0x\xff", 3))}};
  const std::vector<uint8_t> good = EncodeQueueFile(10, items);
  uint64_t nextId = 0;
  Items decoded;
  ASSERT_TRUE(DecodeQueueFile(good, &nextId, &decoded));
  EXPECT_EQ(nextId, 10u);
  EXPECT_EQ(decoded, items);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> badMagic = good;
  badMagic[0] = 'X';
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  // With nextId 9, the item with id 9 is not below it and must be refused.
  const std::vector<uint8_t> idNotBelowNext = EncodeQueueFile(9, items);
  std::vector<uint8_t> hugeSize = EncodeQueueFile(10, {{1, Bytes("a")}});
  // Offset 27 is magic 4 + nextId 8 + count 4 + id 8 + 3. The size becomes 0x7f000001, within
  // kMaxItemSize, so the remaining-bytes check is what refuses it.
  hugeSize[4 + 8 + 4 + 8 + 3] = 0x7f;  // top byte of the item size
  for (const Case& c : {Case{"empty", {}}, Case{"magic", badMagic}, Case{"truncated", truncated},
                        Case{"trailing", trailing}, Case{"id", idNotBelowNext}, Case{"size", hugeSize}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(DecodeQueueFile(c.bytes, &nextId, &decoded));
  }
}

TEST_F(QueueStoreTest, ItemsComeInOrderAndEachHolderGetsItsOwn) {
  auto store = Open();
  Put(*store, "one");
  Put(*store, "two");
  Put(*store, "three");
  uint64_t a1 = 0, b1 = 0, a2 = 0, none = 0;
  EXPECT_EQ(Read(*store, &holderA, &a1), "one");
  EXPECT_EQ(Read(*store, &holderB, &b1), "two");
  EXPECT_EQ(Read(*store, &holderA, &a2), "three");
  // Holder A holds "one" and "three" and B holds "two", so nothing is free for B.
  EXPECT_EQ(Read(*store, &holderB, &none), "<none>");

  // Only the holder may settle an item.
  EXPECT_EQ(store->Acknowledge(&holderB, a1), yla::eNotFound);
  EXPECT_EQ(store->Reject(&holderB, a1), yla::eNotFound);
  EXPECT_EQ(store->Acknowledge(&holderA, a1), yla::sOk);
  // The first Acknowledge removed the item, so a second one finds nothing.
  EXPECT_EQ(store->Acknowledge(&holderA, a1), yla::eNotFound);

  // A rejected item goes to other holders only; a released holder's items
  // are read again, oldest first.
  EXPECT_EQ(store->Reject(&holderA, a2), yla::sOk);
  uint64_t id = 0;
  // A rejected a2, and nothing else is free that A has not already had.
  EXPECT_EQ(Read(*store, &holderA, &id), "<none>");
  store->ReleaseHolder(&holderB);
  // Releasing B freed "two" and cleared B's history, so B is given it again under its old id.
  EXPECT_EQ(Read(*store, &holderB, &id), "two");
  EXPECT_EQ(id, b1);
  // "three" is free after A's reject, and B has never had it.
  EXPECT_EQ(Read(*store, &holderB, &id), "three");
  // Three were put and one was acknowledged.
  EXPECT_EQ(store->Count(), 2u);
}

TEST_F(QueueStoreTest, ByteLimitCountsTheItemsAlreadyQueued) {
  auto store = Open();
  Put(*store, "12345", 10);
  Put(*store, "67890", 10);
  auto extra = Bytes("x");
  // 10 bytes are queued, and 10 + 1 > 10.
  EXPECT_EQ(store->Put(extra.data(), 1, 10), yla::eOutOfSpace);
  EXPECT_EQ(store->Bytes(), 10u);
  uint64_t id = 0;
  Read(*store, &holderA, &id);
  ASSERT_EQ(store->Acknowledge(&holderA, id), yla::sOk);
  // After the acknowledgement 5 bytes remain, and 5 + 1 <= 10.
  EXPECT_EQ(store->Put(extra.data(), 1, 10), yla::sOk);
}

TEST_F(QueueStoreTest, ItemsAndIdsSurviveReopening) {
  uint64_t firstId = 0;
  {
    auto store = Open();
    EXPECT_TRUE(FileBytes(File()).size() > 0) << "an empty queue has its file";
    Put(*store, "kept");
    Put(*store, "acked");
    Put(*store, "last");
    uint64_t id = 0;
    // firstId is read but never settled, so it has to survive the reopen.
    Read(*store, &holderA, &firstId);
    Read(*store, &holderA, &id);
    ASSERT_EQ(store->Acknowledge(&holderA, id), yla::sOk);
  }
  auto store = Open();
  uint64_t id = 0;
  // No holders are stored, so after reopening the unsettled item is free to read again.
  EXPECT_EQ(Read(*store, &holderA, &id), "kept") << "an unsettled item is not lost";
  EXPECT_EQ(id, firstId);
  EXPECT_EQ(Read(*store, &holderA, &id), "last");
  Put(*store, "new");
  EXPECT_EQ(Read(*store, &holderA, &id), "new");
  // "kept", "acked" and "last" got ids 1, 2 and 3; "new" gets 4 from the stored nextId, which is
  // greater than 1 + 2.
  EXPECT_GT(id, firstId + 2) << "ids are never reused";
}

TEST_F(QueueStoreTest, FailedWriteLeavesFileAndMemoryAsTheyWere) {
  auto store = Open();
  Put(*store, "before");
  const std::vector<uint8_t> saved = FileBytes(File());
  // A folder in the temporary file's place makes the next write fail.
  ASSERT_EQ(::mkdir((File() + ".tmp").c_str(), 0700), 0);
  auto b = Bytes("after");
  EXPECT_TRUE(yla::Failed(store->Put(b.data(), static_cast<uint32_t>(b.size()), 1 << 20)));
  uint64_t id = 0;
  // The failed Put was rolled back, so only "before" is in memory.
  EXPECT_EQ(Read(*store, &holderA, &id), "before");
  // Acknowledge fails on the same blocked write and puts the item back, so Count stays 1.
  EXPECT_TRUE(yla::Failed(store->Acknowledge(&holderA, id)));
  EXPECT_EQ(store->Count(), 1u);
  EXPECT_EQ(FileBytes(File()), saved);
}

TEST_F(QueueStoreTest, DamagedFileStartsEmptyAndIsReplaced) {
  ASSERT_EQ(MakeFolders(Folder()), yla::sOk);
  { std::ofstream(File(), std::ios::binary) << "garbage"; }
  auto store = Open(yla::sFalse);
  EXPECT_EQ(store->Count(), 0u);
  Put(*store, "fresh");
  uint64_t nextId = 0;
  Items items;
  // The first Put replaced the damaged file with a valid one holding only the new item.
  ASSERT_TRUE(DecodeQueueFile(FileBytes(File()), &nextId, &items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].second, Bytes("fresh"));
}

// Links planted at the queue's file and at its temporary name, to a queue file
// elsewhere and to one not there yet: the queue reads neither, writes through
// neither, and its next write replaces the link with a file of its own.
TEST_F(QueueStoreTest, PlantedLinksAreNeitherReadNorWrittenThrough) {
  ASSERT_EQ(MakeFolders(Folder()), yla::sOk);
  const std::string outside = temp.Path() + "/outside";
  ASSERT_EQ(MakeFolders(outside), yla::sOk);
  const std::vector<uint8_t> foreign = EncodeQueueFile(2, {{1, Bytes("foreign")}});
  {
    std::ofstream out(outside + "/queue.q", std::ios::binary);
    out.write(reinterpret_cast<const char*>(foreign.data()), static_cast<std::streamsize>(foreign.size()));
  }
  ASSERT_EQ(::symlink((outside + "/queue.q").c_str(), File().c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/planted.q").c_str(), (File() + ".tmp").c_str()), 0);

  // O_NOFOLLOW makes the open fail with ELOOP, which Open reports as sFalse.
  auto store = Open(yla::sFalse);
  EXPECT_EQ(store->Count(), 0u);
  Put(*store, "mine");
  // The link's target keeps its foreign content: the write did not go through the link.
  EXPECT_EQ(FileBytes(outside + "/queue.q"), foreign);
  struct stat st;
  // planted.q was never created, so the write did not follow the link at the ".tmp" name either.
  EXPECT_NE(::lstat((outside + "/planted.q").c_str(), &st), 0);
  ASSERT_EQ(::lstat(File().c_str(), &st), 0);
  // The queue's path now holds a regular file in place of the link.
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(QueueStoreTest, RemoveDropsItemsAndFile) {
  auto store = Open();
  Put(*store, "x");
  EXPECT_EQ(store->Remove(), yla::sOk);
  EXPECT_EQ(store->Count(), 0u);
  struct stat st;
  EXPECT_NE(::stat(File().c_str(), &st), 0);
}

TEST(QueueNames, OnlyPlainPathComponentsAreAccepted) {
  for (const char* good : {"zd_stat", "0123456789abcdef0123456789abcdef", "a.b-c"})
    EXPECT_TRUE(IsSafeName(good, static_cast<uint32_t>(std::strlen(good)))) << good;
  for (const char* bad : {"", ".", "..", ".hidden", "a/b", "../x", "a b", "a\\b"})
    EXPECT_FALSE(IsSafeName(bad, static_cast<uint32_t>(std::strlen(bad)))) << bad;
  // 129 characters is one more than the 128 allowed.
  EXPECT_FALSE(IsSafeName(std::string(129, 'a').c_str(), 129));
  // The size covers an embedded NUL, which the character check refuses.
  EXPECT_FALSE(IsSafeName("a\0b", 3));
}

}  // namespace
}  // namespace queue_service
