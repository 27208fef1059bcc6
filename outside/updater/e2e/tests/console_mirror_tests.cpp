// Larkspan-Console -u -k mirrors the bundled demo source from nginx on
// 127.0.0.1, directly and through tinyproxy with a user and password. Each
// test runs its own copy of the program (its own Data folder and report) and
// its own servers, and skips when nginx or tinyproxy is not installed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "console_fixture.h"
#include "outside/updater/update_results.h"

namespace updater_module {
namespace testing {
namespace {

class ConsoleMirrorTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    if (!IsSkipped() && !HasFatalFailure()) StartNginx(kBin / "update_source");
  }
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

// A run over http, libcurl's threads and all, with the leak checker on: the
// program leaks nothing. A run in which the tool itself broke down is repeated.
TEST_F(ConsoleMirrorTest, AnHttpRunLeaksNothing) {
  WriteSettings("UseProxyServer=false\n");
  leakCheck = true;
  std::string output;
  int status = RunConsole(&output);
  if (output.find("LeakSanitizer has encountered a fatal error") != std::string::npos) status = RunConsole(&output);
  EXPECT_EQ(output.find("LeakSanitizer"), std::string::npos) << output;
  EXPECT_TRUE(status == 0 || status == 1) << output;
}

// Without -k the result line is the last; with -k the report lines say why the
// run failed. -t traces each source tried; with -k the settings file decides.
TEST_F(ConsoleMirrorTest, AFailedRunSaysWhatHappenedAndTheTraceTellsWhy) {
  WriteSettings("UseProxyServer=false\n", false);
  std::string output;
  // The first run takes the agreements as accepted; the later ones ask nothing.
  ASSERT_EQ(RunConsole(&output), 0) << output;
  EXPECT_FALSE(fs::exists(app / "trace.log"));

  const std::string source = "http://127.0.0.1:" + std::to_string(nginxPort);
  const std::string reason = "Update source is unavailable 'no update source answered: " + source +
                             "/index/u0607g.xml: Failed to connect to 127.0.0.1 port";
  nginxProcess.reset();
  EXPECT_EQ(RunConsole(&output, {}, {"-u"}), 252) << output;
  const std::string last = "Total downloaded: 100%, Result: Update_source_is_unavailable\n";
  ASSERT_GE(output.size(), last.size());
  EXPECT_EQ(output.substr(output.size() - last.size()), last) << output;
  EXPECT_FALSE(fs::exists(app / "trace.log"));
  EXPECT_EQ(RunConsole(&output, {}, {"-u", "-k"}), 252) << output;
  EXPECT_NE(output.find(reason), std::string::npos) << output;

  const struct {
    std::vector<std::string> switches;
    bool traceInSettings;
    bool traced;
  } cases[] = {
      {{"-u", "-t"}, false, true},
      {{"-u", "-k", "-t"}, false, false},
      {{"-u", "-k"}, true, true},
  };
  for (const auto& c : cases) {
    WriteSettings("UseProxyServer=false\n", c.traceInSettings);
    fs::remove(app / "trace.log");
    EXPECT_EQ(RunConsole(&output, {}, c.switches), 252) << output;
    ASSERT_EQ(fs::exists(app / "trace.log"), c.traced) << c.switches.size();
    if (!c.traced) continue;
    const std::string trace = ReadFile(app / "trace.log");
    for (const std::string& line :
         {"updtask\tUpdate source 1 of 1: " + source, source + ": direct connection",
          "updtask\tIndex 'index/u0607g.xml' from " + source + ": " + source +
              "/index/u0607g.xml: no answer, 0 new connections, 0 retries, 0 bytes: Failed to connect",
          std::string("updtask\tUpdate ended: Update source is unavailable (-4)")})
      EXPECT_NE(trace.find(line), std::string::npos) << c.switches.size() << ": " << line << "\n" << trace;
  }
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
  if (IsSkipped()) return;
  WriteSettings(ProxySettings("wrong"));
  std::string output;
  EXPECT_EQ(RunConsole(&output), 252) << output;
  EXPECT_NE(output.find("\nUpdate source is unavailable\n"), std::string::npos) << output;
  // Tinyproxy answers a wrong password for plain http with 401: it may be either's.
  EXPECT_NE(output.find("The proxy or the source refused the credentials (HTTP status 401)"), std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(temp / "mirror/index/u0607g.xml"));

  WriteSettings(ProxySettings(kPassword));
  EXPECT_EQ(RunConsole(&output), 0) << output;
  EXPECT_NE(output.find("Retranslation successful"), std::string::npos) << output;
  EXPECT_EQ(ReadFile(temp / "mirror/bases/av/avcore.dat"), ReadFile(kBin / "update_source/bases/av/avcore.dat"));
  const std::string proxyLog = ReadFile(ProxyLogFile());
  EXPECT_NE(proxyLog.find("/index/u0607g.xml"), std::string::npos) << proxyLog;
  // The settings file holds the password; nothing the program wrote does:
  // not its output, report, trace or state.
  fs::remove(app / "updater.ini");
  EXPECT_GT(fs::file_size(app / "trace.log"), 0u);
  EXPECT_EQ(Everything(output).find(kPassword), std::string::npos);
}

// Every failure of a run that the console documents ends the program with its
// own status, and the run's text says what happened. Each case starts from a
// fresh copy of the demo source, no mirror and the bundle's trusted keys.
class ConsoleExitStatusTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    fs::copy(kBin / "update_source", source, fs::copy_options::recursive);
    StartNginx(source);
  }

  const fs::path source = temp / "source";
};

TEST_F(ConsoleExitStatusTest, EachFailureOfTheRunHasItsStatus) {
  WriteSettings("UseProxyServer=false\n", false);
  const fs::path mirror = temp / "mirror";
  int heldLock = -1;
  struct Case {
    const char* what;
    std::function<void()> prepare;
    updater::RunFinish finish;
    int status;
  } cases[] = {
      {"unwritable updates folder", [&] { WriteFile(mirror, "a file where the folder goes"); },
       updater::RunFinish::kCannotWrite, 250},
      {"tampered file", [&] { WriteFile(source / "bases/av/avcore.dat", "not what the index says"); },
       updater::RunFinish::kDamagedFile, 251},
      {"second run in the same folder",
       [&] {
         fs::create_directories(mirror / ".larkspan");
         heldLock = ::open((mirror / ".larkspan/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
         ASSERT_GE(heldLock, 0);
         ASSERT_EQ(::flock(heldLock, LOCK_EX | LOCK_NB), 0);
       },
       updater::RunFinish::kBusy, 248},
      {"newer index format",
       [&] {
         // Without trusted keys no signature is asked for, so the index can change.
         fs::remove(app / "trusted_keys.pem");
         std::string index = ReadFile(source / "index/u0607g.xml");
         ASSERT_EQ(index.compare(0, 17, "<index format=\"1\""), 0) << index;
         WriteFile(source / "index/u0607g.xml", "<index format=\"2\"" + index.substr(17));
       },
       updater::RunFinish::kNewFormat, 249},
      {"internal error",
       [&] {
         // Keys that cannot be read: a folder in place of their file.
         fs::remove(app / "trusted_keys.pem");
         fs::create_directory(app / "trusted_keys.pem");
       },
       updater::RunFinish::kTrustedKeys, 247},
      {"unreadable record of serials",
       [&] { WriteFile(mirror / ".larkspan/serials", "not a record of serials"); },
       updater::RunFinish::kSerials, 247},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(mirror);
    fs::remove_all(source);
    fs::copy(kBin / "update_source", source, fs::copy_options::recursive);
    fs::remove_all(app / "trusted_keys.pem");
    fs::copy_file(kBin / "trusted_keys.pem", app / "trusted_keys.pem");
    c.prepare();
    if (HasFatalFailure()) break;
    std::string output;
    EXPECT_EQ(RunConsole(&output), c.status) << output;
    EXPECT_NE(output.find(updater::FinishOf(c.finish).text), std::string::npos) << output;
    if (heldLock >= 0) ::close(heldLock);
    heldLock = -1;
  }
  if (heldLock >= 0) ::close(heldLock);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
