// Our index tool over a small folder: rules, skipped entries, and an index the
// updater reads back with the listed sizes and digests.
#include <gtest/gtest.h>

#include <cstdlib>

#include "index/index_writer.h"
#include "testing/temp_files.h"
#include "testing/xml_test_locator.h"

namespace updater_module {
namespace testing {
namespace {

int Tool(const std::string& arguments) {
  const int status = std::system((std::string(LARKSPAN_INDEX_TOOL) + " " + arguments + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(IndexTool, ListsWhatItsRulesMatchAndSkipsLinks) {
  TempFolder temp;
  const fs::path root = temp / "source";
  WriteFile(root / "bases/av/av-de.dat", "german");
  WriteFile(root / "bases/av/av.dat", "plain");
  WriteFile(root / "bases/core.dat", "core");
  WriteFile(root / "docs/readme.txt", "not listed");
  WriteFile(root / ".larkspan/state", "the mirror's own");
  WriteFile(temp / "outside.dat", "outside");
  fs::create_symlink(temp / "outside.dat", root / "bases/link.dat");
  WriteFile(root / "index/main.xml", "the old index");
  const std::string output = (root / "index/main.xml").string();

  ASSERT_EQ(Tool("--root " + root.string() + " --output " + output +
                 " --file 'bases/av/*-de.dat' --comp AVS --lang de --kind diff"
                 " --file 'bases/*' --comp 'AVS;CORE' --target 1-99 --file 'index/*' --comp IDX"),
            0);
  XmlTestLocator locator;
  UpdateIndex index;
  const IndexParseResult r = ParseIndex(locator.Factory2(), ReadFile(output), &index);
  ASSERT_EQ(r.status, IndexStatus::kOk) << r.error;
  ASSERT_EQ(index.entries.size(), 3u) << "the output, links, the mirror's folder and unmatched files are left out";
  const IndexEntry& de = index.entries[0];
  EXPECT_EQ(de.path, "bases/av/av-de.dat");
  EXPECT_EQ(de.languages, std::vector<std::string>{"de"});
  EXPECT_EQ(de.kind, EntryKind::kDiff);
  EXPECT_EQ(de.size, 6u);
  EXPECT_EQ(index.entries[1].path, "bases/av/av.dat");
  EXPECT_EQ(index.entries[1].components, (std::vector<std::string>{"AVS", "CORE"}));
  EXPECT_EQ(index.entries[1].targets, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 99}}));
  EXPECT_EQ(index.entries[2].path, "bases/core.dat");
  Sha256 digest;
  uint64_t size = 0;
  std::string error;
  ASSERT_TRUE(HashFile((root / "bases/core.dat").string(), &digest, &size, &error));
  EXPECT_EQ(index.entries[2].sha256, digest);

  EXPECT_NE(Tool("--root " + root.string() + " --output " + output + " --file '*'"), 0) << "a rule needs --comp";
  EXPECT_NE(Tool("--root " + (temp / "missing").string() + " --output " + output + " --file '*' --comp A"), 0);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
