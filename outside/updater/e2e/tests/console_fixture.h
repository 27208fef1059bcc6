#pragma once
// Larkspan-Console against real servers: each test runs its own copy of the
// program (its own Data folder and report), its own nginx serving a folder
// over http or https, and tinyproxy when it asks for it; a test skips when
// nginx or tinyproxy is not installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_files.h"

namespace updater_module {
namespace testing {

inline const fs::path kBin = LARKSPAN_BIN_DIR;

class ConsoleFixture : public ::testing::Test {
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
  }

  // nginx on a free port serving `root`, over TLS when a certificate and key
  // (PEM files) are given.
  void StartNginx(const fs::path& root, const fs::path& certificate = fs::path(), const fs::path& key = fs::path()) {
    const fs::path dir = temp / "nginx";
    fs::create_directories(dir / "tmp");
    nginxTls = !certificate.empty();
    for (int attempt = 0; attempt < 3 && !nginxPort; ++attempt) {
      const uint16_t port = FreePort();
      std::string conf = "daemon off;\nmaster_process off;\n";
      if (::getuid() == 0) conf += "user root root;\n";
      conf += "pid " + (dir / "nginx.pid").string() + ";\nerror_log " + (dir / "error.log").string() +
              ";\nevents { worker_connections 64; }\nhttp {\n  access_log " + (dir / "access.log").string() + ";\n";
      for (const char* t : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf += std::string("  ") + t + "_temp_path " + (dir / "tmp").string() + ";\n";
      conf += "  default_type application/octet-stream;\n  server {\n    listen 127.0.0.1:" + std::to_string(port) +
              (nginxTls ? " ssl;\n    ssl_certificate " + certificate.string() + ";\n    ssl_certificate_key " +
                              key.string() + ";\n"
                        : std::string(";\n")) +
              "    root " + root.string() + ";\n  }\n}\n";
      WriteFile(dir / "nginx.conf", conf);
      nginxProcess.reset(new ChildProcess);
      ASSERT_TRUE(nginxProcess->Start({nginx, "-p", dir.string(), "-c", (dir / "nginx.conf").string(), "-e",
                                       (dir / "error.log").string()},
                                      dir.string(), (dir / "nginx.out").string()));
      // The port may have gone to another program meanwhile: the answer tells
      // (over TLS too: nginx answers a plain request there with an error).
      if (WaitListening(*nginxProcess, port) &&
          AnswerHead(port, "GET /index/u1313g.xml HTTP/1.0\r\n\r\n").find("Server: nginx") != std::string::npos)
        nginxPort = port;
    }
    ASSERT_NE(nginxPort, 0) << ReadFile(dir / "error.log") << ReadFile(dir / "nginx.out");
  }

  void TearDown() override {
    proxyProcess.reset();
    std::error_code ec;
    if (!proxyLogFolder.empty()) fs::remove_all(proxyLogFolder, ec);
  }

  // tinyproxy on a free port, as a company's might be set up: at most 20
  // clients, a 60 s time-out, and optionally a user and password. It logs
  // each request, and syncs its log after every line: the log is kept in
  // memory (/dev/shm) where there is such a folder.
  void StartTinyproxy(bool credentials = true) {
    const std::string tinyproxy = FindProgram({"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy"});
    if (tinyproxy.empty()) GTEST_SKIP() << "tinyproxy is not installed (scripts/setup.sh installs it)";
    const fs::path dir = temp / "tinyproxy";
    fs::create_directories(dir);
    char pattern[] = "/dev/shm/larkspan_tinyproxy_XXXXXX";
    proxyLogFolder = ::mkdtemp(pattern) ? fs::path(pattern) : dir;
    for (int attempt = 0; attempt < 3 && !proxyPort; ++attempt) {
      const uint16_t port = FreePort();
      WriteFile(dir / "tinyproxy.conf", "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 60\nLogFile \"" +
                                            ProxyLogFile().string() + "\"\nLogLevel Connect\nPidFile \"" +
                                            (dir / "tinyproxy.pid").string() +
                                            "\"\nMaxClients 20\nAllow 127.0.0.1\n" +
                                            (credentials ? "BasicAuth mirror " + kPassword + "\n" : std::string()));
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

  fs::path ProxyLogFile() const { return proxyLogFolder / "tinyproxy.log"; }

  // The connection settings that send the program through tinyproxy, with
  // the user "mirror" and this password when it is not empty.
  std::string ProxySettings(const std::string& password) const {
    return "UseProxyServer=true\nByPassProxyServer=false\nUseSpecifiedProxyServerSettings=true\n"
           "AddressProxyServer=127.0.0.1\nPortProxyServer=" +
           std::to_string(proxyPort) +
           (password.empty() ? std::string("\nUseAuthenticationProxyServer=false\n")
                             : "\nUseAuthenticationProxyServer=true\nUserNameProxyServer=mirror\nPasswordProxyServer=" +
                                   password + "\n");
  }

  // Settings that mirror the antivirus bases from the nginx started, with the
  // trace on unless `trace` says otherwise.
  void WriteSettings(const std::string& connection, bool trace = true) {
    WriteFile(app / "updater.ini",
              "[ComponentSettings]\nQAV=true\nQIDS=true\n\n"
              "[UpdatesSourceSettings]\nSourceCustom=true\nSourceCustomPath=" +
                  std::string(nginxTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(nginxPort) +
                  "/\nSourceQuorvaneServer=false\n\n"
                  "[DirectoriesSettings]\nMoveToCustomFolder=true\nUpdatesFolder=" +
                  (temp / "mirror").string() +
                  "\n\n[DownloadingSettings]\nDownloadLocalizations=en\n\n"
                  "[AdditionalSettings]\nConfigVersion=3.2.0.153\nTurnTrace=" + (trace ? "true" : "false") +
                  "\n\n[ConnectionSettings]\n" +
                  connection);
  }

  // The program's exit status; its output in `output`. `environment` entries
  // ("NAME=value") come on top of the test's own.
  int RunConsole(std::string* output, const std::vector<std::string>& environment = {},
                 const std::vector<std::string>& switches = {"-u", "-k"}) {
    const fs::path out = temp / ("console" + std::to_string(++runs) + ".out");
    ChildProcess console;
    // LeakSanitizer's exit-time scan adds a chance of its thread tracer
    // failing on a thread of the host's pools that is still ending: only the
    // runs that ask for it (leakCheck) have it.
    std::vector<std::string> env = environment;
    env.push_back(leakCheck ? "ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0" : "ASAN_OPTIONS=detect_leaks=0");
    std::vector<std::string> argv = {(app / "Larkspan-Console").string()};
    argv.insert(argv.end(), switches.begin(), switches.end());
    argv.push_back("-c");
    argv.push_back((app / "updater.ini").string());
    if (!console.Start(argv, app.string(), out.string(), env))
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

  bool leakCheck = false;
  const std::string kPassword = "pa55-w0rd-9x";
  TempFolder temp;
  fs::path app;
  std::string nginx;
  std::unique_ptr<ChildProcess> nginxProcess, proxyProcess;
  uint16_t nginxPort = 0, proxyPort = 0;
  fs::path proxyLogFolder;
  bool nginxTls = false;
  int runs = 0;
};

}  // namespace testing
}  // namespace updater_module
