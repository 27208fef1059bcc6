// The README's steps for one's own update source, taken from the README itself
// and run as they stand there, so that the text cannot drift from what works:
// a key pair, both indexes written and signed, the key trusted, the folder
// served by Python, the settings, a run of the console into an updates
// folder, and the cron line's syntax (its command run once more). Only the
// example's folders and port are replaced by the test's own.
#include <algorithm>
#include <regex>
#include <sstream>

#include "console_fixture.h"
#include "index/index_writer.h"
#include "index/update_index.h"

namespace updater_module {
namespace testing {
namespace {

const fs::path kReadme = LARKSPAN_README;

// The indented code blocks of the README's section `title`, in order.
std::vector<std::string> CodeBlocks(const std::string& title) {
  const std::string readme = ReadFile(kReadme);
  const size_t start = readme.find("\n## " + title + "\n");
  if (start == std::string::npos) return {};
  const size_t end = readme.find("\n## ", start + 1);
  std::istringstream lines(readme.substr(start, end == std::string::npos ? end : end - start));
  std::vector<std::string> blocks;
  std::string block;
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 4, "    ") == 0) {
      block += line.substr(4) + "\n";
    } else if (line.empty() && !block.empty()) {
      block += "\n";
    } else if (!block.empty()) {
      blocks.push_back(block.substr(0, block.find_last_not_of('\n') + 1) + "\n");
      block.clear();
    }
  }
  if (!block.empty()) blocks.push_back(block.substr(0, block.find_last_not_of('\n') + 1) + "\n");
  return blocks;
}

// The keys of an INI text by section, in their order.
using Ini = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Ini ReadIni(const std::string& text) {
  Ini ini;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line.front() == '[') {
      ini.emplace_back(line.substr(1, line.find(']') - 1), std::vector<std::pair<std::string, std::string>>());
    } else if (!ini.empty() && line.find('=') != std::string::npos) {
      ini.back().second.emplace_back(line.substr(0, line.find('=')), line.substr(line.find('=') + 1));
    }
  }
  return ini;
}

// `text` with the keys of `changes` set, as a user edits the file.
std::string Changed(const std::string& text, const std::string& changes) {
  Ini ini = ReadIni(text);
  for (const auto& section : ReadIni(changes)) {
    auto found = std::find_if(ini.begin(), ini.end(), [&](const auto& s) { return s.first == section.first; });
    if (found == ini.end()) found = ini.insert(ini.end(), {section.first, {}});
    for (const auto& key : section.second) {
      auto at = std::find_if(found->second.begin(), found->second.end(),
                             [&](const auto& k) { return k.first == key.first; });
      if (at == found->second.end())
        found->second.push_back(key);
      else
        at->second = key.second;
    }
  }
  std::string out;
  for (const auto& section : ini) {
    out += "[" + section.first + "]\n";
    for (const auto& key : section.second) out += key.first + "=" + key.second + "\n";
    out += "\n";
  }
  return out;
}

class ReadmeSourceTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ChildProcess probe;
    ASSERT_TRUE(probe.Start({"/bin/bash", "-c", "command -v python3"}, temp.Path().string(),
                            (temp / "probe.out").string()));
    if (probe.Wait(60) != 0) GTEST_SKIP() << "python3 is not installed";
    // The programs' folder as the build leaves it: the index tool and the settings beside the programs.
    fs::copy_file(kBin / "larkspan-index", app / "larkspan-index");
    fs::copy_file(kBin / "updater.ini", app / "updater.ini");
    // The update files of the example (the demo source's), without indexes.
    fs::create_directories(source);
    for (const char* folder : {"bases", "updaters"})
      fs::copy(kBin / "update_source" / folder, source / folder, fs::copy_options::recursive);
    // An operator's copy of an earlier primary index among the updater's
    // files: a file as any other to the rule that takes it, listed and mirrored.
    fs::copy_file(kBin / "update_source/index/u0607g.xml", source / "updaters/u0607g-20261201.xml");
    fs::create_directories(signer);
  }

  // The README's example folders and port, as this test's.
  std::string Ours(std::string text) const {
    for (const auto& r : std::vector<std::pair<std::string, std::string>>{{"/opt/larkspan", app.string()},
                                                                          {"/srv/updates", source.string()},
                                                                          {"/srv/mirror", mirror.string()},
                                                                          {"8080", std::to_string(port)}})
      for (size_t at = 0; (at = text.find(r.first, at)) != std::string::npos; at += r.second.size())
        text.replace(at, r.first.size(), r.second);
    return text;
  }

  // Runs shell lines in the signer's folder; their exit status, their output in `output`.
  int Shell(const std::string& lines, std::string* output) {
    const fs::path out = temp / ("shell" + std::to_string(++shells) + ".out");
    ChildProcess shell;
    if (!shell.Start({"/bin/bash", "-c", "set -e\n" + lines}, signer.string(), out.string(),
                     {"ASAN_OPTIONS=detect_leaks=0"}))
      return -1;
    const int status = shell.Wait(300);
    *output = ReadFile(out);
    return status;
  }

  // Starts the server line on a free port; false when it cannot listen.
  bool Serve(const std::string& line) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port = FreePort();
      const fs::path out = temp / ("server" + std::to_string(attempt) + ".out");
      server.reset(new ChildProcess);
      if (!server->Start({"/bin/bash", "-c", "exec " + Ours(line)}, signer.string(), out.string(),
                         {"PYTHONUNBUFFERED=1"}))
        return false;
      // It says so once it listens on the port (another program may have taken it meanwhile).
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (server->Running() && std::chrono::steady_clock::now() < end) {
        if (ReadFile(out).find("port " + std::to_string(port)) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return false;
  }

  const fs::path source = temp / "srv/updates";
  const fs::path mirror = temp / "srv/mirror";
  const fs::path signer = temp / "signer";
  uint16_t port = 0;
  std::unique_ptr<ChildProcess> server;
  int shells = 0;
};

TEST_F(ReadmeSourceTest, TheStepsForOnesOwnSourceMirrorItAsTheReadmeSays) {
  const std::vector<std::string> steps = CodeBlocks("Mirroring from your own source");
  size_t commands = 0, settings = 0, servers = 0;
  std::string output;
  for (const std::string& step : steps) {
    SCOPED_TRACE(step);
    if (step.front() == '[') {
      ++settings;
      WriteFile(app / "updater.ini", Changed(ReadFile(app / "updater.ini"), Ours(step)));
    } else if (step.find("http.server") != std::string::npos) {
      ++servers;
      ASSERT_TRUE(Serve(step));
    } else {
      ++commands;
      ASSERT_EQ(Shell(Ours(step), &output), 0) << output;
    }
  }
  // A key, the two indexes, the key trusted, the run: and the server and settings between.
  ASSERT_EQ(commands, 4u) << "the README's steps changed: " << steps.size() << " blocks";
  ASSERT_EQ(servers, 1u);
  ASSERT_EQ(settings, 1u);
  EXPECT_NE(output.find("Retranslation successful"), std::string::npos) << output;

  // The updates folder holds what the run selected, both indexes and their
  // signatures, each index matching its files.
  for (const char* f : {"index/u0607g.xml", "index/u0607g.xml.sig", "index/u1313g.xml", "index/u1313g.xml.sig",
                        "bases/av/avbase.dat", "bases/av/avcore.dat", "bases/ids/ids.dat", "bases/vesk/vesk.dat",
                        "updaters/updcfg.xml", "updaters/u0607g-20261201.xml"})
    EXPECT_TRUE(fs::exists(mirror / f) && ReadFile(mirror / f) == ReadFile(source / f)) << f;
  for (const char* index : {"index/u0607g.xml", "index/u1313g.xml"}) {
    UpdateIndex parsed;
    ASSERT_EQ(ParseIndex(ReadFile(mirror / index), &parsed).status, IndexStatus::kOk) << index;
    EXPECT_EQ(parsed.path, index);
    for (const IndexEntry& e : parsed.Entries()) {
      if (!fs::exists(mirror / e.path)) continue;
      Sha256 digest;
      uint64_t size = 0;
      std::string error;
      ASSERT_TRUE(HashFile((mirror / e.path).string(), &digest, &size, &error)) << error;
      EXPECT_EQ(digest, e.sha256) << e.path;
    }
  }

  // The crontab line: five time fields and the command, which finds the mirror current.
  const std::vector<std::string> cron = CodeBlocks("Running the console from cron");
  ASSERT_EQ(cron.size(), 1u);
  std::smatch line;
  const std::string entry = cron[0].substr(0, cron[0].find('\n'));
  ASSERT_TRUE(std::regex_match(entry, line, std::regex("(\\S+) (\\S+) (\\S+) (\\S+) (\\S+) (.+)"))) << entry;
  const std::regex field("(\\*|[0-9]+(-[0-9]+)?)(/[0-9]+)?(,([0-9]+(-[0-9]+)?)(/[0-9]+)?)*");
  for (size_t i = 1; i <= 5; ++i) EXPECT_TRUE(std::regex_match(line[i].str(), field)) << line[i];
  EXPECT_EQ(Shell(Ours(line[6].str()), &output), 1) << output;
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
