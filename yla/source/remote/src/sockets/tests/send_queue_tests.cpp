// The queue of bytes a stream could not write yet, and the bound that the
// streams of one server share.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sockets/send_queue.h"

namespace yla {
namespace remote {
namespace {

TEST(SendQueue, KeepsBytesInOrderAndGivesChunksBackAsTheyAreWritten) {
  const size_t before = SendQueue::MappedBytes();
  std::vector<uint8_t> bytes(2 * SendQueue::kChunkBytes + 1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  {
    SendQueue queue;
    ASSERT_EQ(sOk, queue.Append(bytes.data(), 1000));
    ASSERT_EQ(sOk, queue.Append(bytes.data() + 1000, bytes.size() - 1000));
    EXPECT_EQ(bytes.size(), queue.Size());
    EXPECT_EQ(before + 3 * SendQueue::kChunkBytes, SendQueue::MappedBytes());

    // Written piece by piece, across the chunks' edges.
    std::vector<uint8_t> out;
    for (size_t step : {size_t(10), SendQueue::kChunkBytes, size_t(5000), bytes.size()}) {
      iovec parts[4];
      const int count = queue.Front(parts, 4);
      size_t taken = 0;
      for (int i = 0; i < count && taken < step; ++i) {
        const size_t n = std::min(parts[i].iov_len, step - taken);
        out.insert(out.end(), static_cast<uint8_t*>(parts[i].iov_base), static_cast<uint8_t*>(parts[i].iov_base) + n);
        taken += n;
      }
      queue.Consume(taken);
    }
    EXPECT_EQ(bytes, out);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(before, SendQueue::MappedBytes());  // a drained queue holds nothing

    ASSERT_EQ(sOk, queue.Append(bytes.data(), bytes.size()));
  }
  EXPECT_EQ(before, SendQueue::MappedBytes());  // nor does one let go of
}

// Two ends of a connection; the budget may shut `near`.
struct Pair {
  Pair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
  ~Pair() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  // The far end hears the hang-up at once.
  bool Shut() const {
    pollfd p{fds[1], POLLIN, 0};
    char byte;
    return ::poll(&p, 1, 0) == 1 && ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2];
};

TEST(SendBudget, PastItsBoundTheStreamWithTheMostQueuedGivesWay) {
  SendBudget budget(100);
  Pair pa, pb, pc;
  SendBudget::Member a, b, c;
  budget.Join(&a, pa.fds[0]);
  budget.Join(&b, pb.fds[0]);
  budget.Join(&c, pc.fds[0]);

  EXPECT_TRUE(budget.Charge(&a, 60));
  EXPECT_TRUE(budget.Charge(&b, 30));
  // b's 20 would pass the bound; a has the most and is shut for it.
  EXPECT_TRUE(budget.Charge(&b, 20));
  EXPECT_TRUE(pa.Shut());
  EXPECT_FALSE(pb.Shut());
  EXPECT_FALSE(budget.Charge(&a, 1));  // a is on its way out
  // a's bytes count until its stream lets them go, but no one else is shut
  // for them meanwhile.
  EXPECT_TRUE(budget.Charge(&c, 40));
  EXPECT_FALSE(pb.Shut());
  EXPECT_FALSE(pc.Shut());
  EXPECT_EQ(150u, budget.Queued());
  budget.Leave(&a);
  EXPECT_EQ(90u, budget.Queued());

  // The stream that has the most is refused itself, and nothing is counted.
  EXPECT_FALSE(budget.Charge(&b, 20));
  EXPECT_EQ(90u, budget.Queued());
  EXPECT_FALSE(pb.Shut());
  budget.Refund(&b, 50);
  EXPECT_EQ(40u, budget.Queued());
  EXPECT_TRUE(budget.Charge(&b, 20));
  budget.Leave(&b);
  budget.Leave(&c);
  EXPECT_EQ(0u, budget.Queued());
}

// Runs once per arming; counts the runs.
class CountedRun final : public IRunnable {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return eNoInterface;
  }
  result_t Run(int32_t) override {
    ++runs;
    return sOk;
  }
  int refs = 1;
  int runs = 0;
};

TEST(SendBudget, AStreamOverItsShareIsToldOnceWhenItHasDrained) {
  SendBudget budget(120);
  Pair pa, pb;
  SendBudget::Member a, b;
  budget.Join(&a, pa.fds[0]);
  budget.Join(&b, pb.fds[0]);
  CountedRun drained;

  // Alone with bytes, a's share is half the bound; with b queuing too, a third.
  ASSERT_TRUE(budget.Charge(&a, 60));
  EXPECT_FALSE(budget.HoldUntilDrained(&a, &drained));
  ASSERT_TRUE(budget.Charge(&b, 10));
  EXPECT_TRUE(budget.HoldUntilDrained(&a, &drained));
  EXPECT_TRUE(budget.HoldUntilDrained(&a, &drained));  // kept once
  EXPECT_EQ(2, drained.refs);
  EXPECT_FALSE(budget.HoldUntilDrained(&b, &drained));

  budget.Refund(&a, 10);  // 50: still over 40
  EXPECT_EQ(0, drained.runs);
  budget.Refund(&a, 10);
  EXPECT_EQ(1, drained.runs);
  budget.Refund(&a, 40);
  EXPECT_EQ(1, drained.runs);
  EXPECT_EQ(1, drained.refs);

  // A stream that leaves while held tells it too.
  ASSERT_TRUE(budget.Charge(&a, 60));
  EXPECT_TRUE(budget.HoldUntilDrained(&a, &drained));
  budget.Leave(&a);
  EXPECT_EQ(2, drained.runs);
  EXPECT_EQ(1, drained.refs);
  budget.Leave(&b);
  EXPECT_EQ(0u, budget.Queued());
}

}  // namespace
}  // namespace remote
}  // namespace yla
