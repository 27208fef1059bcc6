/*
 * Tests the service only through its interfaces: each test builds a factory over fake services,
 * constructs it on a temporary folder and drives producers, consumers and managers on the set
 * zd_stat. A readdir interposer defined here lets one test make a single folder listing end in an
 * error. That test checks that EnumerateQueues reports the error instead of returning a short list
 * that would look like removed queues.
 */
#include "service/queue_service.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "temp_folder.h"
#include "testing/fake_services.h"
#include "testing/listed_folder.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"

namespace {

// Not 0: the next listing of a folder whose path ends in g_listName gives all
// its entries, then fails with it instead of ending, once.
std::atomic<int> g_listError{0};
// Matched against the end of the listed folder's path; only consulted while g_listError is set.
const char* g_listName = "";

using yla::testing::ListsFolderNamed;

}  // namespace

// Defined with C linkage so it takes the place of the C library's readdir for this test binary and
// forwards to the next definition found by dlsym.
extern "C" struct dirent* readdir(DIR* dir) {
  using Real = struct dirent* (*)(DIR*);
  // Looked up once; every later call reuses the real function pointer.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  struct dirent* entry = real(dir);
  int error = g_listError.load();
  // A null entry means end or error. The compare-exchange clears g_listError as it fires, so
  // exactly one listing fails even if several threads list at once. Setting errno makes the caller
  // see a read error where it would otherwise see the end.
  if (!entry && error && ListsFolderNamed(dir, g_listName) && g_listError.compare_exchange_strong(error, 0))
    errno = error;
  return entry;
}

namespace queue_service {
namespace {

using yla::objptr_t;

yla::string_t S(const char* text) { return yla::string_t(text); }

class QueueServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called again by QueuesOutliveTheFactory to build a fresh factory after the old one is
    // dropped.
    ASSERT_EQ(yla::CreateObject<QueueFactory>(&env.locator, IQueueFactory::IID, factory.receive_void()), yla::sOk);
  }
  void Construct() {
    objptr_t<IQueueServiceConstruct> construct;
    ASSERT_EQ(factory->QueryInterface(IQueueServiceConstruct::IID, construct.receive_void()), yla::sOk);
    QueueServiceSettings settings;
    settings.folder = yla::MultibyteToWide((temp.Path() + "/queues/").c_str());
    ASSERT_EQ(construct->Construct(&settings), yla::sOk);
  }
  // The default limit is 1 << 20, that is 1048576 bytes, far above anything these tests queue.
  objptr_t<IQueueProducer> Producer(const char* queue, uint32_t limit = 1 << 20) {
    objptr_t<IQueueProducer> producer;
    EXPECT_EQ(factory->CreateProducer(S("zd_stat"), S(queue), limit, producer.receive()), yla::sOk);
    return producer;
  }
  objptr_t<IAckConsumer> Consumer(const char* queue) {
    objptr_t<IAckConsumer> consumer;
    EXPECT_EQ(factory->CreateAckConsumer(S("zd_stat"), S(queue), consumer.receive()), yla::sOk);
    return consumer;
  }
  static yla::result_t Put(IQueueProducer* producer, const std::string& text) {
    yla::ByteRange range{reinterpret_cast<const uint8_t*>(text.data()),
                         reinterpret_cast<const uint8_t*>(text.data()) + text.size()};
    return producer->Put(&range);
  }
  static std::string Read(IAckConsumer* consumer, item_id_t* id) {
    yla::vector_t<uint8_t> bytes;
    if (consumer->Read(&bytes, id) != yla::sOk) return "<none>";
    return std::string(bytes.begin(), bytes.end());
  }
  std::vector<std::string> Queues() {
    objptr_t<IQueueManager> manager;
    EXPECT_EQ(factory->CreateQueueManager(S("zd_stat"), manager.receive()), yla::sOk);
    yla::vector_t<yla::string_t> names;
    EXPECT_EQ(manager->EnumerateQueues(&names), yla::sOk);
    std::vector<std::string> out;
    for (auto& n : names) out.emplace_back(n.data(), n.size());
    // Sorting makes the comparisons independent of the order in which the folder is listed.
    std::sort(out.begin(), out.end());
    return out;
  }

  yla::testing::TestServices env;
  testing::TempFolder temp;
  objptr_t<IQueueFactory> factory;
};

TEST_F(QueueServiceTest, NothingWorksBeforeConstructAndNamesMustBePlain) {
  objptr_t<IQueueProducer> producer;
  objptr_t<IAckConsumer> consumer;
  objptr_t<IQueueManager> manager;
  EXPECT_EQ(factory->CreateProducer(S("zd_stat"), S("q"), 10, producer.receive()), yla::eNotInitialized);
  EXPECT_EQ(factory->CreateAckConsumer(S("zd_stat"), S("q"), consumer.receive()), yla::eNotInitialized);
  EXPECT_EQ(factory->CreateQueueManager(S("zd_stat"), manager.receive()), yla::eNotInitialized);
  Construct();
  // Covers a parent reference in either name, an empty queue name and a slash inside a set name.
  for (auto names : {std::make_pair("../up", "q"), std::make_pair("zd_stat", "../../etc"),
                     std::make_pair("zd_stat", ""), std::make_pair("a/b", "q")}) {
    SCOPED_TRACE(std::string(names.first) + "|" + names.second);
    EXPECT_EQ(factory->CreateProducer(S(names.first), S(names.second), 10, producer.receive()), yla::eInvalidArgument);
    EXPECT_EQ(factory->CreateAckConsumer(S(names.first), S(names.second), consumer.receive()), yla::eInvalidArgument);
    // On refusal the out pointers must stay null, so no half-made object leaks to the caller.
    EXPECT_FALSE(producer);
    EXPECT_FALSE(consumer);
  }
}

TEST_F(QueueServiceTest, ProducersAndConsumersShareTheQueue) {
  Construct();
  auto producer = Producer("q1");
  auto first = Consumer("q1");
  auto second = Consumer("q1");
  ASSERT_EQ(Put(producer.get(), "a"), yla::sOk);
  ASSERT_EQ(Put(producer.get(), "b"), yla::sOk);
  item_id_t idA = 0, idB = 0, none = 0;
  EXPECT_EQ(Read(first.get(), &idA), "a");
  // The first consumer already holds "a", so the second is given the next item, "b".
  EXPECT_EQ(Read(second.get(), &idB), "b") << "an item is handed out once";
  EXPECT_EQ(Read(first.get(), &none), "<none>");
  EXPECT_EQ(first->Acknowledge(&idA), yla::sOk);
  // The second consumer goes without settling: its item comes back.
  second.reset();
  auto third = Consumer("q1");
  item_id_t id = 0;
  EXPECT_EQ(Read(third.get(), &id), "b");
  // The item keeps its id when it is handed out again, so a later Acknowledge still matches it.
  EXPECT_EQ(id, idB);
  EXPECT_EQ(third->Reject(&id), yla::sOk);
  EXPECT_EQ(Read(third.get(), &id), "<none>") << "a consumer does not get the same item twice";
  // A newly created consumer counts as a new holder with no history, so it is given the item that
  // third rejected.
  EXPECT_EQ(Read(Consumer("q1").get(), &id), "b") << "a rejected item stays in the queue";
}

TEST_F(QueueServiceTest, ProducerByteLimitAnswersOutOfSpace) {
  Construct();
  auto small = Producer("q", 4);
  EXPECT_EQ(Put(small.get(), "abc"), yla::sOk);
  // 3 bytes are already queued; 3 + 2 = 5 exceeds the limit of 4.
  EXPECT_EQ(Put(small.get(), "de"), yla::eOutOfSpace);
  auto large = Producer("q", 5);
  // Same queue, still holding 3 bytes: 3 + 2 = 5 does not exceed 5.
  EXPECT_EQ(Put(large.get(), "de"), yla::sOk) << "the limit is the producer's";
}

TEST_F(QueueServiceTest, ManagerListsAndRemovesQueues) {
  Construct();
  auto p1 = Producer("aaa");
  auto p2 = Producer("bbb");
  ASSERT_EQ(Put(p1.get(), "x"), yla::sOk);
  objptr_t<IAckConsumer> other;
  // A queue in another set must not show up in the zd_stat listing.
  ASSERT_EQ(factory->CreateAckConsumer(S("other_set"), S("ccc"), other.receive()), yla::sOk);
  EXPECT_EQ(Queues(), (std::vector<std::string>{"aaa", "bbb"}));

  objptr_t<IQueueManager> manager;
  ASSERT_EQ(factory->CreateQueueManager(S("zd_stat"), manager.receive()), yla::sOk);
  EXPECT_EQ(manager->RemoveQueue(S("aaa")), yla::sOk);
  // The manager applies the same name check as the factory, so a path cannot reach outside the
  // set's folder.
  EXPECT_EQ(manager->RemoveQueue(S("../bbb")), yla::eInvalidArgument);
  EXPECT_EQ(Queues(), (std::vector<std::string>{"bbb"}));
  item_id_t id = 0;
  // Creating a consumer reopens the queue by name; it starts empty because the file was removed.
  EXPECT_EQ(Read(Consumer("aaa").get(), &id), "<none>") << "the removed queue's items are gone";
}

// A listing cut short by a read error is no list of the queues: a caller
// would take the ones it lacks for removed.
TEST_F(QueueServiceTest, ListingThatFailsIsAnErrorAndAddsNoNames) {
  Construct();
  ASSERT_EQ(Put(Producer("aaa").get(), "x"), yla::sOk);
  ASSERT_EQ(Put(Producer("bbb").get(), "y"), yla::sOk);
  objptr_t<IQueueManager> manager;
  ASSERT_EQ(factory->CreateQueueManager(S("zd_stat"), manager.receive()), yla::sOk);
  yla::vector_t<yla::string_t> names;
  // A value already in the vector shows whether a failed listing appends anything to it.
  names.push_back(S("callers"));
  // Matches the set's folder only, so other folder listings in the test are not affected.
  g_listName = "/zd_stat";
  g_listError = EIO;
  EXPECT_EQ(manager->EnumerateQueues(&names), yla::ResultFromErrno(EIO));
  // Zero shows the interposer fired, consuming the injected error during EnumerateQueues.
  EXPECT_EQ(g_listError.load(), 0) << "the listing was never read";
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::string(names[0].data(), names[0].size()), "callers");
  // With nothing injected, the next listing sees both queues again.
  EXPECT_EQ(Queues(), (std::vector<std::string>{"aaa", "bbb"}));
}

TEST_F(QueueServiceTest, QueuesOutliveTheFactory) {
  Construct();
  ASSERT_EQ(Put(Producer("q").get(), "persisted"), yla::sOk);
  // The producer above was a temporary, so once the factory is dropped the item can only come back
  // from the queue's file.
  factory.reset();
  SetUp();
  Construct();
  item_id_t id = 0;
  EXPECT_EQ(Read(Consumer("q").get(), &id), "persisted");
}

}  // namespace
}  // namespace queue_service
