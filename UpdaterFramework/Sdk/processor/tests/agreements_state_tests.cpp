// The agreements state service as the host registers it: every setter writes
// the whole state to "pstor.xml" before memory changes, and a restart reads
// it back.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host_start.h"

namespace {

using namespace yla;

// One program start over the folder, and its agreements state.
class Start {
 public:
  explicit Start(const QString& folder) : m_host(folder) {
    EXPECT_EQ(m_host.Locator()->GetInterface(ILarkspanAgreements::IID, 0, agreements.receive_void()), sOk);
  }
  ~Start() { agreements.reset(); }

  objptr_t<ILarkspanAgreements> agreements;

 private:
  larkspan::testing::HostStart m_host;
};

// Each field: its setter with a value unlike the initial one, and a reader of
// the value held.
struct Field {
  const char* name;
  std::function<result_t(ILarkspanAgreements*)> set;
  std::function<uint64_t(ILarkspanAgreements*)> get;
  uint64_t value;
};

template <class T>
std::function<uint64_t(ILarkspanAgreements*)> Reader(result_t (ILarkspanAgreements::*get)(T*)) {
  return [get](ILarkspanAgreements* a) {
    T out{};
    EXPECT_EQ((a->*get)(&out), sOk);
    return static_cast<uint64_t>(out);
  };
}

const std::vector<Field>& Fields() {
  using A = ILarkspanAgreements;
  // Date-times above 2^32 must come back whole.
  static const std::vector<Field> fields = {
      {"eula", [](A* a) { return a->SetEula(true); }, Reader(&A::GetEula), 1},
      {"eulaAcceptanceTime", [](A* a) { return a->SetEulaAcceptanceTime(0x1d9a2b3c4d5e6f7ull); },
       Reader(&A::GetEulaAcceptanceTime), 0x1d9a2b3c4d5e6f7ull},
      {"privacyPolicy", [](A* a) { return a->SetPrivacyPolicy(true); }, Reader(&A::GetPrivacyPolicy), 1},
      {"veskWasSet", [](A* a) { return a->SetVeskWasSet(true); }, Reader(&A::GetVeskWasSet), 1},
      {"veskFactChangeTime", [](A* a) { return a->SetVeskFactChangeTime(0x100000001ull); },
       Reader(&A::GetVeskFactChangeTime), 0x100000001ull},
      {"vesk", [](A* a) { return a->SetVesk(true); }, Reader(&A::GetVesk), 1},
      {"agreementManagerTaskStopTime", [](A* a) { return a->SetAgreementManagerTaskStopTime(0xfedcba987654ull); },
       Reader(&A::GetAgreementManagerTaskStopTime), 0xfedcba987654ull},
  };
  return fields;
}

class AgreementsStateTest : public ::testing::Test {
 protected:
  QByteArray StateText() {
    QFile file(folder.filePath(QStringLiteral("Data/pstor.xml")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  QTemporaryDir folder;
};

TEST_F(AgreementsStateTest, EverySetterIsWrittenThroughAndReadBackAfterARestart) {
  {
    Start fresh(folder.path());
    ASSERT_TRUE(fresh.agreements);
    for (const Field& f : Fields()) EXPECT_EQ(f.get(fresh.agreements.get()), 0u) << f.name;
    // Each setter alone reaches the file: the earlier fields stay beside it.
    for (const Field& f : Fields()) {
      SCOPED_TRACE(f.name);
      ASSERT_EQ(f.set(fresh.agreements.get()), sOk);
      EXPECT_EQ(f.get(fresh.agreements.get()), f.value);
      const QByteArray text = StateText();
      EXPECT_EQ(text.count("<LarkspanAgreements"), 1) << text.constData();
    }
  }
  Start again(folder.path());
  ASSERT_TRUE(again.agreements);
  for (const Field& f : Fields()) EXPECT_EQ(f.get(again.agreements.get()), f.value) << f.name;
}

// A save that cannot be written is reported, and memory keeps the value the
// file holds.
TEST_F(AgreementsStateTest, ASetterThatCannotSaveKeepsTheOldValue) {
  Start start(folder.path());
  ASSERT_TRUE(start.agreements);
  ASSERT_EQ(start.agreements->SetVesk(true), sOk);
  // The data folder gives way to a file: no state file can be written there.
  QDir root(folder.path());
  ASSERT_TRUE(root.rename(QStringLiteral("Data"), QStringLiteral("Data.away")));
  QFile blocker(folder.filePath(QStringLiteral("Data")));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  for (const Field& f : Fields()) {
    SCOPED_TRACE(f.name);
    const uint64_t before = f.get(start.agreements.get());
    EXPECT_TRUE(Failed(f.set(start.agreements.get())));
    EXPECT_EQ(f.get(start.agreements.get()), before);
  }
  ASSERT_TRUE(QFile::remove(folder.filePath(QStringLiteral("Data"))));
  ASSERT_TRUE(root.rename(QStringLiteral("Data.away"), QStringLiteral("Data")));
}

}  // namespace
