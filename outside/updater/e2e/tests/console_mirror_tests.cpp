// Larkspan-Console -u -k mirrors the bundled demo source from nginx on
// 127.0.0.1, directly and through tinyproxy with a user and password. Each
// test runs its own copy of the program (its own Data folder and report) and
// its own servers, and skips when nginx or tinyproxy is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/child_process.h"
#include "testing/temp_files.h"

namespace updater_module {
namespace testing {
namespace {

const fs::path kBin = LARKSPAN_BIN_DIR;

class ConsoleMirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    nginx = FindProgram({"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"});
    if (nginx.empty()) GTEST_SKIP() << "nginx is not installed (scripts/setup.sh installs nginx-light)";
    ASSERT_TRUE(fs::exists(kBin / "Larkspan-Console"));
    app = temp / "app";
    fs::create_directories(app);
    // The program's own folder decides where its Data lives: a copy per test.
    std::error_code ec;
    fs::create_hard_link(kBin / "Larkspan-Console", app / "Larkspan-Console", ec);
    if (ec) fs::copy_file(kBin / "Larkspan-Console", app / "Larkspan-Console");
    fs::create_directory_symlink(kBin / "lib", app / "lib");
    for (const char* f : {"config.esm", "rules.xml", "updater.xml", "locale_ui.ini", "locale_products.ini",
                          "license.txt", "vesk.txt", "trusted_keys.pem"})
      fs::copy_file(kBin / f, app / f);
    StartNginx();
  }

  void StartNginx() {
    const fs::path dir = temp / "nginx";
    fs::create_directories(dir / "tmp");
    for (int attempt = 0; attempt < 3 && !nginxPort; ++attempt) {
      const uint16_t port = FreePort();
      std::string conf = "daemon off;\nmaster_process off;\n";
      if (::getuid() == 0) conf += "user root root;\n";
      conf += "pid " + (dir / "nginx.pid").string() + ";\nerror_log " + (dir / "error.log").string() +
              ";\nevents { worker_connections 64; }\nhttp {\n  access_log " + (dir / "access.log").string() + ";\n";
      for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += std::string("  ") + t + "_temp_path " + (dir / "tmp").string() + ";\n";
      conf += "  default_type application/octet-stream;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
              ";\n    root " + (kBin / "update_source").string() + ";\n  }\n}\n";
      WriteFile(dir / "nginx.conf", conf);
      nginxProcess.reset(new ChildProcess);
      ASSERT_TRUE(nginxProcess->Start({nginx, "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                                       (dir / "error.log").string()},
                                      dir.string(), (dir / "nginx.out").string()));
      // The port may have gone to another program meanwhile: the answer tells.
      if (WaitListening(*nginxProcess, port) &&
          AnswerHead(port, "GET /index/u1313g.xml HTTP/1.0\r\n\r\n").find("Server: nginx") != std::string::npos)
        nginxPort = port;
    }
    ASSERT_NE(nginxPort, 0) << ReadFile(dir / "error.log") << ReadFile(dir / "nginx.out");
  }

  // tinyproxy on a free port, asking for the user and password.
  void StartTinyproxy() {
    const std::string tinyproxy = FindProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"});
    if (tinyproxy.empty()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup.sh installs it)";
    const fs::path dir = temp / "tinyproxy";
    fs::create_directories(dir);
    for (int attempt = 0; attempt < 3 && !proxyPort; ++attempt) {
      const uint16_t port = FreePort();
      WriteFile(dir / "tinyproxy.conf", "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" +
                                            (dir / "tinyproxy.log").string() + "\"\nLogLevel Info\nPidFile \"" +
                                            (dir / "tinyproxy.pid").string() +
                                            "\"\nMaxClients 10\nAllow 127.0.0.1\nBasicAuth mirror " + kPassword + "\n");
      proxyProcess.reset(new ChildProcess);
      ASSERT_TRUE(proxyProcess->Start({tinyproxy, "-d", "-c", (dir / "tinyproxy.conf").string()}, dir.string(),
                                      (dir / "tinyproxy.out").string()));
      if (WaitListening(*proxyProcess, port) &&
          AnswerHead(port, "GET http://127.0.0.1:" + std::to_string(nginxPort) + "/ HTTP/1.0\r\n\r\n")
                  .find("tinyproxy") != std::string::npos)
        proxyPort = port;
    }
    ASSERT_NE(proxyPort, 0) << ReadFile(dir / "tinyproxy.out");
  }

  void WriteSettings(const std::string& connection) {
    WriteFile(app / "updater.ini",
              "[ComponentSettings]\nQAV=true\nQIDS=true\n\n"
              "[UpdatesSourceSettings]\nSourceCustom=true\nSourceCustomPath=http://127.0.0.1:" +
                  std::to_string(nginxPort) +
                  "/\nSourceQuorvaneServer=false\n\n"
                  "[DirectoriesSettings]\nMoveToCustomFolder=true\nUpdatesFolder=" +
                  (temp / "mirror").string() +
                  "\n\n[DownloadingSettings]\nDownloadLocalizations=en\n\n"
                  "[AdditionalSettings]\nConfigVersion=3.2.0.153\nTurnTrace=true\n\n[ConnectionSettings]\n" +
                  connection);
  }

  // The program's exit status; its output in `output`.
  int RunConsole(std::string* output) {
    const fs::path out = temp / ("console" + std::to_string(++runs) + ".out");
    ChildProcess console;
    // Leaks of the program are its own tests' business; here LeakSanitizer's
    // exit-time scan only adds a chance of its thread tracer failing on a
    // thread of the host's pools that is still ending.
    if (!console.Start({(app / "Larkspan-Console").string(), "-u", "-k", "-c", (app / "updater.ini").string()},
                       app.string(), out.string(), {"ASAN_OPTIONS=detect_leaks=0"}))
      return -1;
    const int status = console.Wait(300);
    *output = ReadFile(out);
    return status;
  }

  // What the program wrote anywhere: its output, report, trace and state.
  std::string Everything(const std::string& output) {
    std::string all = output;
    for (const auto& f : fs::recursive_directory_iterator(app))
      if (f.is_regular_file() && f.path().extension() != ".esm" && f.path().filename() != "Larkspan-Console")
        all += ReadFile(f.path());
    return all;
  }

  const std::string kPassword = "pa55-w0rd-9x";
  TempFolder temp;
  fs::path app;
  std::string nginx;
  std::unique_ptr<ChildProcess> nginxProcess, proxyProcess;
  uint16_t nginxPort = 0, proxyPort = 0;
  int runs = 0;
};

TEST_F(ConsoleMirrorTest, MirrorsTheDemoSourceFromNginxThenFindsItCurrent) {
  WriteSettings("UseProxyServer=false\n");
  std::string output;
  EXPECT_EQ(RunConsole(&output), 0) << output;
  EXPECT_NE(output.find("Retranslation successful"), std::string::npos) << output;
  // The bundle trusts the demo key: the signatures are checked and published too.
  for (const char* f : {"bases/av/avbase.dat", "bases/av/avcore.dat", "bases/ids/ids.dat", "index/u0607g.xml",
                        "index/u1313g.xml", "index/u0607g.xml.sig", "index/u1313g.xml.sig", "bases/vesk/vesk.dat"})
    EXPECT_EQ(ReadFile(temp / "mirror" / f), ReadFile(kBin / "update_source" / f)) << f;
  EXPECT_FALSE(fs::exists(temp / "mirror/bases/av/avbase-de.dat")) << "English only";

  EXPECT_EQ(RunConsole(&output), 1) << output;
  EXPECT_NE(output.find("All files are up-to-date"), std::string::npos) << output;
  // Five files once, two indexes with their signatures per run, and the probe of the start.
  const std::string log = ReadFile(temp / "nginx/access.log");
  size_t indexes = 0, files = 0;
  for (size_t at = 0; (at = log.find("\"GET /", at)) != std::string::npos; ++at)
    ++(log.compare(at, 12, "\"GET /index/") == 0 ? indexes : files);
  EXPECT_EQ(files, 5u) << log;
  EXPECT_EQ(indexes, 4u + 4u + 1u) << log;
}

TEST_F(ConsoleMirrorTest, FifosInPlaceOfItsFilesHoldNoRun) {
  WriteSettings("UseProxyServer=false\n");
  fs::create_directories(app / "Data");
  fs::create_directories(temp / "mirror/.larkspan");
  for (const fs::path& fifo : {app / "Data/yla_lock_installation", temp / "mirror/.larkspan/state",
                               temp / "mirror/.larkspan/state.new", temp / "mirror/.larkspan/lock"})
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0) << fifo;
  std::string output;
  EXPECT_EQ(RunConsole(&output), 0) << output;
  EXPECT_EQ(ReadFile(temp / "mirror/bases/av/avcore.dat"), ReadFile(kBin / "update_source/bases/av/avcore.dat"));
  EXPECT_EQ(RunConsole(&output), 1) << output;
}

TEST_F(ConsoleMirrorTest, MirrorsThroughTinyproxyWithCredentialsNobodyElseSees) {
  StartTinyproxy();
  const std::string proxy = "UseProxyServer=true\nByPassProxyServer=false\nUseSpecifiedProxyServerSettings=true\n"
                            "AddressProxyServer=127.0.0.1\nPortProxyServer=" +
                            std::to_string(proxyPort) + "\nUseAuthenticationProxyServer=true\nUserNameProxyServer=mirror\n";
  WriteSettings(proxy + "PasswordProxyServer=wrong\n");
  std::string output;
  EXPECT_EQ(RunConsole(&output), 252) << output;
  EXPECT_NE(output.find("\nUpdate source is unavailable\n"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(temp / "mirror/index/u0607g.xml"));

  WriteSettings(proxy + "PasswordProxyServer=" + kPassword + "\n");
  EXPECT_EQ(RunConsole(&output), 0) << output;
  EXPECT_NE(output.find("Retranslation successful"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(temp / "mirror/bases/av/avcore.dat"), ReadFile(kBin / "update_source/bases/av/avcore.dat"));
  const std::string proxyLog = ReadFile(temp / "tinyproxy/tinyproxy.log");
  EXPECT_NE(proxyLog.find("/index/u0607g.xml"), std::string::npos) << proxyLog;
  // The settings file holds the password; nothing the program wrote does:
  // not its output, report, trace or state.
  fs::remove(app / "updater.ini");
  EXPECT_GT(fs::file_size(app / "trace.log"), 0u);
  EXPECT_EQ(Everything(output).find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
