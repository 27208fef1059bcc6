// One statistic through the host's own modules, as a component that uses the
// statistics sender would send it: the host's registrations, the bundle's
// manifest (sender, queue service, HTTP client), the host's folders, and a
// test HTTP server at the other end.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "host_start.h"
#include "testing/test_http_server.h"
#include "testing/zd_test_host.h"
#include "vesk/facade/zd_statistic/zd_statistic_sender.h"

namespace {

using namespace yla;
using namespace vesk::zd_statistic;
namespace zd = vesk::zd_statistic::testing;

// The bundle's manifest with its modules named from the test program's folder
// (the start directory here), where "lib/" is "../bin/lib/".
QString ManifestForTheTestProgram(const QTemporaryDir& folder) {
  QFile bundled(QStringLiteral(LARKSPAN_BIN_DIR "/config.esm"));
  EXPECT_TRUE(bundled.open(QIODevice::ReadOnly));
  QByteArray text = bundled.readAll();
  text.replace("module=\"lib/", "module=\"../bin/lib/");
  const QString path = folder.filePath(QStringLiteral("config.esm"));
  QFile manifest(path);
  EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
  manifest.write(text);
  return path;
}

TEST(StatisticsChainTest, AStatisticSentThroughTheHostsModulesReachesTheServer) {
  QTemporaryDir start;
  ASSERT_TRUE(start.isValid());
  network_services::testing::TestHttpServer server;
  ASSERT_TRUE(server.Ok());

  larkspan::testing::HostStart host(start.path(), ManifestForTheTestProgram(start));
  IServiceLocator* locator = host.Locator();
  {
    objptr_t<IZdStatisticSenderConstruct> construct;
    ASSERT_EQ(locator->GetInterface(IZdStatisticSenderConstruct::IID, 0, construct.receive_void()), sOk);
    ZdStatisticSenderSettings settings;
    settings.urls.push_back(UrlSettings{wstring_t(server.Url().c_str()), {}});
    settings.packetLimit = 10;
    settings.queueLimit = 64;
    ASSERT_EQ(construct->Construct(&settings), sOk);
    objptr_t<IZdStatisticSender> sender;
    ASSERT_EQ(construct->QueryInterface(IZdStatisticSender::IID, sender.receive_void()), sOk);
    zd::TestStat stat;
    stat.name = string_t("probe");
    stat.value = 7;
    ASSERT_EQ(sender->SendStatistic(anyptr_t(&stat, &zd::TestStatDescriptor())), sOk);
    ASSERT_TRUE(server.WaitForRequests(1));
  }

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/stat");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  const std::string payload = zd::Base64Decode(zd::JsonText(requests[0].body, "payload"));
  EXPECT_EQ(payload, "{\"array\":[{\"name\"=>\"probe\",\"value\"=>7}]}");
  // The queue went through the queue service's folder under the data folder.
  EXPECT_TRUE(QFileInfo(start.filePath(QStringLiteral("Data/queues/zd_stat"))).isDir());
}

}  // namespace
