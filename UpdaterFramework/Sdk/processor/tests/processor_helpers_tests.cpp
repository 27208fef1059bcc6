/*
 * Exercises the processor's lifecycle helpers against small fakes. ThreadPoolIniter must pass the
 * host's pool parameters and a null context to a pool, and must return the pool's own result.
 * FlushVeskStatistics is looked up through the test locator and waits for a completion callback
 * until a deadline, and RegisterAcceptanceFacts turns the stored EULA and Vesk state into facts
 * for the agreements manager. Each fake records what it was given, or returns a chosen code, so
 * the tests can check both the values passed and the errors raised.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "processor/lifecycle/processor_helpers.h"
#include "processor_test_locator.h"

namespace {

using namespace larkspan::processor;

// Copies the parameters and context and returns sFalse, a success distinct from sOk, so the test
// can see that Call hands back the pool's own result.
class FakePool : public yla::SimpleObjectBase<yla::NoServiceStrategy, IThreadPool1Init> {
 public:
  yla::result_t Init(const ThreadPoolParams* p, void* context) override {
    params = *p;
    contextSeen = context;
    return yla::sFalse;
  }
  ThreadPoolParams params{};
  // Starts as non-null so the test proves that Call passes a null context.
  void* contextSeen = reinterpret_cast<void*>(1);
};

class Plain : public yla::SimpleObjectBase<yla::NoServiceStrategy, yla::IShutdown> {
 public:
  yla::result_t Shutdown() override { return yla::sOk; }
};

TEST(ThreadPoolIniterTest, InitialisesThePoolWithTheHostParameters) {
  ThreadPoolIniter& initer = ThreadPoolIniter::Instance();
  void* out = nullptr;
  EXPECT_EQ(initer.QueryInterface(0x1078604f, &out), yla::sOk);
  EXPECT_EQ(initer.QueryInterface(0, &out), yla::eNoInterface);

  // A null object, or one without the pool interface, makes Call fail with eFail before any
  // parameters are passed.
  EXPECT_EQ(initer.Call(nullptr), yla::eFail);
  yla::objptr_t<Plain> plain(new Plain);
  EXPECT_EQ(initer.Call(static_cast<yla::IShutdown*>(plain.get())), yla::eFail);

  yla::objptr_t<FakePool> pool(new FakePool);
  // Expected host parameters: minimum 0 threads, maximum 8, a task queue of 0x1000000 (16,777,216)
  // entries and an idle timeout of 100.
  EXPECT_EQ(initer.Call(static_cast<IThreadPool1Init*>(pool.get())), yla::sFalse);
  EXPECT_EQ(pool->params.MinimumThreads, 0u);
  EXPECT_EQ(pool->params.MaximumThreads, 8u);
  EXPECT_EQ(pool->params.TasksQueueMaxLen, 0x1000000u);
  EXPECT_EQ(pool->params.MaxIdleTimeout, 100u);
  EXPECT_EQ(pool->contextSeen, nullptr);
}

// Completes on a thread of its own, before or after the flush call returns.
class FakeFlush : public yla::SimpleObjectBase<yla::NoServiceStrategy, vesk::IVeskStatisticsFlush> {
 public:
  // Now completes inside Flush, Later completes on the worker thread, Never keeps the callback
  // without completing, and Refuse fails the call itself.
  enum Mode { Now, Later, Never, Refuse };
  explicit FakeFlush(Mode m) : mode(m) {}
  // Joins the worker so that its thread cannot outlive the fake it captures.
  ~FakeFlush() override {
    if (worker.joinable()) worker.join();
  }
  yla::result_t Flush(vesk::IVeskStatFlushCompletionCallback* callback) override {
    if (mode == Refuse) return yla::eAccessDenied;
    if (mode == Now) callback->OnFlushCompleted();
    if (mode == Later || mode == Never) {
      callback->AddRef();  // the client keeps the callback past the deadline
      worker = std::thread([callback, this]() {
        if (mode == Later) callback->OnFlushCompleted();
        // Set after any completion, so the test can call and release the extra reference once the
        // worker has been joined.
        kept = callback;
      });
    }
    return yla::sOk;
  }
  Mode mode;
  std::thread worker;
  vesk::IVeskStatFlushCompletionCallback* kept = nullptr;
};

TEST(FlushVeskStatisticsTest, ResultsOfTheFlush) {
  struct Case {
    FakeFlush::Mode mode;
    uint32_t timeoutMs;
    yla::result_t result;
  };
  // Now and Later complete within their timeouts and succeed; Never runs out its 50 ms and yields
  // eTimeout; Refuse passes the error from Flush through.
  for (const Case c : {Case{FakeFlush::Now, 5000, yla::sOk}, Case{FakeFlush::Later, 30000, yla::sOk},
                       Case{FakeFlush::Never, 50, yla::eTimeout}, Case{FakeFlush::Refuse, 5000, yla::eAccessDenied}}) {
    SCOPED_TRACE(c.mode);
    larkspan::testing::ProcessorTestLocator locator;
    yla::objptr_t<FakeFlush> flush(new FakeFlush(c.mode));
    locator.Provide(vesk::IVeskStatisticsFlush::IID, static_cast<vesk::IVeskStatisticsFlush*>(flush.get()));
    EXPECT_EQ(FlushVeskStatistics(&locator, c.timeoutMs), c.result);
    // Joined before reading kept, because the worker writes it.
    if (flush->worker.joinable()) flush->worker.join();
    if (flush->kept) {
      // A late completion after the deadline only sets the flag.
      EXPECT_EQ(flush->kept->OnFlushCompleted(), yla::sOk);
      flush->kept->Release();
    }
  }
}

// With nothing provided the lookup fails, and its eNotFound is returned unchanged.
TEST(FlushVeskStatisticsTest, MissingClientFailsWithTheLookupResult) {
  larkspan::testing::ProcessorTestLocator locator;
  EXPECT_EQ(FlushVeskStatistics(&locator, 7500), yla::eNotFound);
}

}  // namespace

namespace {

using licensing::agreements::AcceptanceFact;

// Fixed answers: EULA accepted at time 0x123456789, Vesk not accepted at time 0; getFailure is
// returned only by GetEula, which still fills its output.
class FakeAgreements : public yla::SimpleObjectBase<yla::NoServiceStrategy, ILarkspanAgreements> {
 public:
  yla::result_t SetEula(bool) override { return yla::sOk; }
  yla::result_t GetEula(bool* out) override { *out = true; return getFailure; }
  yla::result_t SetEulaAcceptanceTime(const uint64_t&) override { return yla::sOk; }
  yla::result_t GetEulaAcceptanceTime(uint64_t* out) override { *out = 0x123456789ull; return yla::sOk; }
  yla::result_t SetPrivacyPolicy(bool) override { return yla::sOk; }
  yla::result_t GetPrivacyPolicy(bool* out) override { *out = true; return yla::sOk; }
  yla::result_t SetVeskWasSet(bool) override { return yla::sOk; }
  yla::result_t GetVeskWasSet(bool* out) override { *out = false; return yla::sOk; }
  yla::result_t SetVeskFactChangeTime(const uint64_t&) override { return yla::sOk; }
  yla::result_t GetVeskFactChangeTime(uint64_t* out) override { *out = 0; return yla::sOk; }
  yla::result_t SetVesk(bool) override { return yla::sOk; }
  yla::result_t GetVesk(bool* out) override { *out = false; return yla::sOk; }
  yla::result_t SetAgreementManagerTaskStopTime(const uint64_t&) override { return yla::sOk; }
  yla::result_t GetAgreementManagerTaskStopTime(uint64_t* out) override { *out = 0; return yla::sOk; }
  yla::result_t getFailure = yla::sOk;
};

// Counts the calls to RegisterAcceptanceFacts, keeps the last facts it was given and returns the
// chosen result; the single-fact registration is not used.
class FakeManager : public yla::SimpleObjectBase<yla::NoServiceStrategy, licensing::agreements::IAgreementsManager> {
 public:
  yla::result_t GetAgreements(yla::vector_t<licensing::agreements::Agreement>&) override { return yla::sOk; }
  yla::result_t RegisterAcceptanceFact(const AcceptanceFact&) override { return yla::eNotImplemented; }
  yla::result_t RegisterAcceptanceFacts(const yla::vector_t<AcceptanceFact>& f) override {
    ++calls;
    facts = f;
    return result;
  }
  yla::result_t GetAcceptanceFact(const yla::string_t&, AcceptanceFact&) override { return yla::eNotFound; }
  yla::result_t GetAllAcceptanceFacts(yla::vector_t<AcceptanceFact>&) override { return yla::sOk; }
  int calls = 0;
  yla::result_t result = yla::sOk;
  yla::vector_t<AcceptanceFact> facts;
};

// Returns the code of the SystemException that f throws and copies its message; returns sOk and
// leaves the message untouched when nothing is thrown.
yla::result_t ThrownCode(const std::function<void()>& f, std::u16string* message) {
  try {
    f();
  } catch (const yla::SystemException& e) {
    *message = std::u16string(e.Message().view());
    return e.Code();
  }
  return yla::sOk;
}

// Both facts arrive in one call, EULA first and then Vesk, each with the time and the acceptance
// read from the agreements.
TEST(RegisterAcceptanceFactsTest, RegistersEulaThenVeskAsStored) {
  yla::objptr_t<FakeAgreements> agreements(new FakeAgreements);
  yla::objptr_t<FakeManager> manager(new FakeManager);
  RegisterAcceptanceFacts(manager.get(), agreements.get());
  ASSERT_EQ(manager->facts.size(), 2u);
  EXPECT_EQ(std::string(manager->facts[0].agreementId.view()), "Eula");
  EXPECT_EQ(manager->facts[0].factModiticationDate, 0x123456789ull);
  EXPECT_TRUE(manager->facts[0].accepted);
  EXPECT_EQ(std::string(manager->facts[1].agreementId.view()), "Vesk");
  EXPECT_EQ(manager->facts[1].factModiticationDate, 0u);
  EXPECT_FALSE(manager->facts[1].accepted);
}

TEST(RegisterAcceptanceFactsTest, FailuresNameTheirStep) {
  yla::objptr_t<FakeAgreements> agreements(new FakeAgreements);
  yla::objptr_t<FakeManager> manager(new FakeManager);
  std::u16string message;

  manager->result = yla::eInvalidArgument;  // an id the rules do not declare
  EXPECT_EQ(ThrownCode([&]() { RegisterAcceptanceFacts(manager.get(), agreements.get()); }, &message),
            yla::eInvalidArgument);
  EXPECT_EQ(message, u"Error while registering acceptance facts");

  // The failing call above counts as one; this time the EULA getter fails before the manager is
  // reached.
  agreements->getFailure = yla::eAccessDenied;
  EXPECT_EQ(ThrownCode([&]() { RegisterAcceptanceFacts(manager.get(), agreements.get()); }, &message),
            yla::eAccessDenied);
  EXPECT_EQ(message, u"Can't get eula acceptance fact");
  EXPECT_EQ(manager->calls, 1);  // nothing registered when a getter fails
}

}  // namespace
