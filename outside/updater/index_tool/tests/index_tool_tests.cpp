// Our index tool over a small folder: rules, skipped entries, and an index the
// updater reads back with the listed sizes and digests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "index/index_signature.h"
#include "index/index_writer.h"
#include "testing/temp_files.h"

namespace updater_module {
namespace testing {
namespace {

// The tool's exit status; its output in `output` when given.
// `environment` (NAME=value ...) is set for the tool alone.
int Tool(const std::string& arguments, std::string* output = nullptr, const std::string& environment = "") {
  TempFolder outputs;
  const std::string file = (outputs / "out").string();
  const std::string command = "env " + environment + " " + LARKSPAN_INDEX_TOOL + " " + arguments;
  const int status = std::system((command + " >" + file + " 2>&1").c_str());
  if (output) *output = ReadFile(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes a key pair in `keys` and gives the arguments that write `index` of
// `root`, signed with it.
std::string SignedWrite(const TempFolder& keys, const fs::path& root, const std::string& index) {
  fs::create_directories(root / "index");
  EXPECT_EQ(Tool("--make-key " + (keys / "private.pem").string() + " " + (keys / "public.pem").string()), 0);
  return "--root " + root.string() + " --output " + index + " --key " + (keys / "private.pem").string();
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
  // An old index whole but naming no serial, as earlier tools wrote them.
  WriteFile(root / "index/main.xml", "<index format=\"1\"/>");
  const std::string output = (root / "index/main.xml").string();

  ASSERT_EQ(Tool("--root " + root.string() + " --output " + output +
                 " --file 'bases/av/*-de.dat' --comp AVS --lang de --kind diff"
                 " --file 'bases/*' --comp 'AVS;CORE' --target 1-99 --file 'index/*' --comp IDX"),
            0);
  UpdateIndex index;
  const IndexParseResult r = ParseIndex(ReadFile(output), &index);
  ASSERT_EQ(r.status, IndexStatus::kOk) << r.error;
  const std::vector<IndexEntry> entries = index.Entries();
  ASSERT_EQ(entries.size(), 3u) << "the output, links, the mirror's folder and unmatched files are left out";
  const IndexEntry& de = entries[0];
  EXPECT_EQ(de.path, "bases/av/av-de.dat");
  EXPECT_EQ(de.languages, std::vector<std::string>{"de"});
  EXPECT_EQ(de.kind, EntryKind::kDiff);
  EXPECT_EQ(de.size, 6u);
  EXPECT_EQ(entries[1].path, "bases/av/av.dat");
  EXPECT_EQ(entries[1].components, (std::vector<std::string>{"AVS", "CORE"}));
  EXPECT_EQ(entries[1].targets, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 99}}));
  EXPECT_EQ(entries[2].path, "bases/core.dat");
  Sha256 digest;
  uint64_t size = 0;
  std::string error;
  ASSERT_TRUE(HashFile((root / "bases/core.dat").string(), &digest, &size, &error));
  EXPECT_EQ(entries[2].sha256, digest);

  EXPECT_NE(Tool("--root " + root.string() + " --output " + output + " --file '*'"), 0) << "a rule needs --comp";
  EXPECT_NE(Tool("--root " + (temp / "missing").string() + " --output " + output + " --file '*' --comp A"), 0);
}

TEST(IndexTool, AnswersHelpAndSignsWithTheKeyItMakes) {
  std::string output;
  EXPECT_EQ(Tool("--help", &output), 0);
  EXPECT_NE(output.find("usage: larkspan-index"), std::string::npos) << output;
  EXPECT_NE(output.find("--make-key"), std::string::npos) << output;
  // What a source must hold: a source without the second index fails every run.
  EXPECT_NE(output.find("index/u0607g.xml"), std::string::npos) << output;
  EXPECT_NE(output.find("index/u1313g.xml"), std::string::npos) << output;

  TempFolder temp;
  const fs::path root = temp / "source";
  WriteFile(root / "bases/av.dat", "av");
  const std::string index = (root / "index/main.xml").string();
  ASSERT_EQ(Tool(SignedWrite(temp, root, index) + " --file '*' --comp AVS"), 0);
  TrustedKeys keys;
  std::string error;
  ASSERT_TRUE(LoadTrustedKeys((temp / "public.pem").string(), &keys, &error)) << error;
  EXPECT_TRUE(keys.Verifies(ReadFile(index), ReadFile(index + ".sig")));
  UpdateIndex parsed;
  ASSERT_EQ(ParseIndex(ReadFile(index), &parsed).status, IndexStatus::kOk);
  EXPECT_EQ(parsed.Count(), 1u) << "the index and its signature are not listed";

  // An index written without a key takes no signature of an earlier one along.
  WriteFile(root / "bases/core.dat", "core");
  ASSERT_EQ(Tool("--root " + root.string() + " --output " + index + " --file '*' --comp AVS"), 0);
  EXPECT_FALSE(fs::exists(index + ".sig"));
  EXPECT_NE(Tool("--root " + root.string() + " --output " + index + " --key " + (temp / "public.pem").string() +
                 " --file '*' --comp AVS"),
            0)
      << "a public key cannot sign";
}

// A listing of the source cut short is no whole one: an index of part of a
// folder would have every mirror remove the rest. An old index that is there
// but unread hides its serial, which one taken from the clock could repeat.
TEST(IndexTool, AListingCutShortOrAnUnreadOldIndexLeavesTheIndexAndItsSignatureAsTheyWere) {
  TempFolder temp;
  const fs::path root = temp / "source";
  for (int i = 0; i < 30; ++i) WriteFile(root / ("bases/av/av" + std::to_string(i) + ".dat"), std::to_string(i));
  const std::string index = (root / "index/main.xml").string();
  const std::string write = SignedWrite(temp, root, index) + " --file '*' --comp AVS";
  ASSERT_EQ(Tool(write), 0);
  const std::string oldIndex = ReadFile(index), oldSignature = ReadFile(index + ".sig");
  WriteFile(root / "bases/av/new.dat", "new");

  struct Case {
    int after;
    const char* error;
    const char* reason;
  };
  for (const Case& c : {Case{0, "5", "Input/output error"}, Case{10, "12", "Cannot allocate memory"},
                        Case{25, "75", "Value too large for defined data type"}}) {
    SCOPED_TRACE(c.reason);
    std::string said;
    EXPECT_NE(Tool(write, &said,
                   "LARKSPAN_LIST_FAULT=/bases/av LARKSPAN_LIST_FAULT_AFTER=" + std::to_string(c.after) +
                       " LARKSPAN_LIST_FAULT_ERRNO=" + c.error + " LD_PRELOAD=" LARKSPAN_READ_FAULT_MODULE
                       " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"),
              0);
    EXPECT_NE(said.find((root / "bases/av").string() + ": " + c.reason), std::string::npos) << said;
    EXPECT_EQ(ReadFile(index), oldIndex);
    EXPECT_EQ(ReadFile(index + ".sig"), oldSignature);
  }
  std::string said;
  EXPECT_NE(Tool(write, &said,
                 "LARKSPAN_READ_FAULT=/index/main.xml LD_PRELOAD=" LARKSPAN_READ_FAULT_MODULE
                 " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"),
            0);
  EXPECT_NE(said.find("larkspan-index: " + index + ": Input/output error"), std::string::npos) << said;
  EXPECT_NE(said.find("remove it and its signature"), std::string::npos) << "how to go on: " << said;
  EXPECT_EQ(ReadFile(index), oldIndex);
  EXPECT_EQ(ReadFile(index + ".sig"), oldSignature);
  // The same listing whole writes the new index.
  ASSERT_EQ(Tool(write), 0);
  UpdateIndex parsed;
  ASSERT_EQ(ParseIndex(ReadFile(index), &parsed).status, IndexStatus::kOk);
  EXPECT_EQ(parsed.Count(), 31u);
}

TEST(IndexTool, AnIndexSaysItsPathBelowTheRootAndASerialThatGrowsWithEachWriting) {
  TempFolder temp;
  const fs::path root = temp / "source";
  WriteFile(root / "bases/av.dat", "av");
  fs::create_directories(root / "index/sub");
  const std::string rules = " --file '*' --comp AVS";
  // Through a link to the root, too: the resolved paths decide.
  fs::create_directory_symlink(root, temp / "link");
  // The time before the first writing, in UTC as the serial writes it.
  const time_t now = std::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  char started[16];
  std::strftime(started, sizeof started, "%Y%m%d%H%M%S", &utc);
  uint64_t last = 0;
  for (const std::string output : {"index/main.xml", "index/main.xml", "index/main.xml", "index/sub/other.xml"}) {
    std::string said;
    ASSERT_EQ(Tool("--root " + (temp / "link").string() + " --output " + (root / output).string() + rules, &said), 0)
        << said;
    UpdateIndex index;
    ASSERT_EQ(ParseIndex(ReadFile(root / output), &index).status, IndexStatus::kOk);
    EXPECT_EQ(index.path, output);
    EXPECT_GE(index.serial, std::stoull(started)) << "the time of writing";
    if (output == "index/main.xml") {
      EXPECT_GT(index.serial, last) << "above the index it replaces, however fast it comes";
      last = index.serial;
    }
    EXPECT_NE(said.find("serial " + std::to_string(index.serial)), std::string::npos) << said;
  }

  // An index a wrong clock wrote far ahead is not continued: the serial starts
  // again from this clock, which a mirror takes.
  std::string ahead = ReadFile(root / "index/main.xml");
  ahead.replace(ahead.find("serial=\"") + 8, 14, "20991231235959");
  WriteFile(root / "index/main.xml", ahead);
  std::string said;
  ASSERT_EQ(Tool("--root " + root.string() + " --output " + (root / "index/main.xml").string() + rules, &said), 0)
      << said;
  EXPECT_NE(said.find("has serial 20991231235959, more than a day ahead of this clock"), std::string::npos) << said;
  UpdateIndex rewritten;
  ASSERT_EQ(ParseIndex(ReadFile(root / "index/main.xml"), &rewritten).status, IndexStatus::kOk);
  EXPECT_GE(rewritten.serial, std::stoull(started));
  EXPECT_LT(rewritten.serial, SerialAt(static_cast<int64_t>(std::time(nullptr)) + kSerialLeadSeconds));

  // An output outside the root cannot say its path below it.
  said.clear();
  EXPECT_NE(Tool("--root " + root.string() + " --output " + (temp / "main.xml").string() + rules, &said), 0);
  EXPECT_NE(said.find("not below"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(temp / "main.xml"));
}

// A mirror refuses an index for listing the path of an index it reads, or of
// its signature, or a file below one: the output and the source's two
// indexes. Those are left out by their paths alone, each named with the
// symbolic links a rule takes; any other file a rule takes is listed,
// whatever it holds (an earlier index kept aside, a file whose root element
// is an index, an index of another name), and no file is read to tell.
TEST(IndexTool, OnlyThePathsOfTheSourcesIndexesAreLeftOutAndEachIsNamed) {
  TempFolder temp;
  const fs::path root = temp / "source";
  WriteFile(root / "bases/av.dat", "av");
  WriteFile(root / "bases/av.dat.sig", "a signature of no index");
  WriteFile(root / "bases/av/listing.xml", "<index format=\"1\">");
  WriteFile(temp / "outside.dat", "outside");
  fs::create_symlink(temp / "outside.dat", root / "bases/link.dat");
  // Never read: a file no rule takes, beside its .sig that one takes.
  WriteFile(root / "data/unread.bin", "unread");
  WriteFile(root / "data/unread.bin.sig", "its signature");
  const std::string noRead = "LARKSPAN_READ_FAULT=/data/unread.bin LARKSPAN_READ_FAULT_EVERY=1 LD_PRELOAD="
                             LARKSPAN_READ_FAULT_MODULE " ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";
  const std::string write = SignedWrite(temp, root, (root / "index/u0607g.xml").string());
  ASSERT_EQ(Tool(write + " --file 'bases/av.dat' --comp AVS"), 0);
  // An operator's earlier index, kept with its signature where a rule takes it.
  fs::create_directories(root / "archive");
  fs::create_directories(root / "updaters");
  fs::copy_file(root / "index/u0607g.xml", root / "archive/u0607g-20261201.xml");
  fs::copy_file(root / "index/u0607g.xml.sig", root / "archive/u0607g-20261201.xml.sig");
  fs::copy_file(root / "index/u0607g.xml", root / "updaters/u0607g.xml");
  const std::string key = " --key " + (temp / "private.pem").string();
  ASSERT_EQ(Tool("--root " + root.string() + " --output " + (root / "index/u1313g.xml").string() + key +
                 " --file 'bases/av.dat' --comp Updater"),
            0);
  const std::vector<std::string> always = {"archive/u0607g-20261201.xml", "archive/u0607g-20261201.xml.sig",
                                           "bases/av.dat",        "bases/av.dat.sig",
                                           "bases/av/listing.xml", "data/unread.bin.sig",
                                           "updaters/u0607g.xml"};
  const std::string leftOut = ", the path of a source's index or its signature, which mirrors read\n";
  // The last writes the primary again beside an index of another name.
  for (const std::string name : {"index/u0607g.xml", "index/u1313g.xml", "index/products.xml", "index/u0607g.xml"}) {
    SCOPED_TRACE(name);
    const std::string output = (root / name).string();
    const bool products = name != "index/products.xml" && fs::exists(root / "index/products.xml");
    std::string said;
    ASSERT_EQ(Tool("--root " + root.string() + " --output " + output + key +
                       " --file 'data/*.sig' --comp AVS --file '[!d]*' --comp AVS",
                   &said, noRead),
              0)
        << said;
    UpdateIndex index;
    ASSERT_EQ(ParseIndex(ReadFile(output), &index).status, IndexStatus::kOk);
    std::vector<std::string> listed;
    for (const IndexEntry& e : index.Entries()) listed.push_back(e.path);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = always;
    if (products) expected.insert(expected.end(), {"index/products.xml", "index/products.xml.sig"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
    for (const std::string reserved : {"index/u0607g.xml", "index/u0607g.xml.sig", "index/u1313g.xml",
                                       "index/u1313g.xml.sig"})
      EXPECT_NE(said.find(output + ": not listed: " + reserved + leftOut), std::string::npos) << said;
    EXPECT_NE(said.find(output + ": not listed: bases/link.dat, a symbolic link\n"), std::string::npos) << said;
    if (products) EXPECT_EQ(said.find("index/products.xml" + leftOut), std::string::npos) << said;
  }

  // A file below such a path, which a mirror would take for a folder of the path.
  fs::remove(root / "index/u1313g.xml.sig");
  WriteFile(root / "index/u1313g.xml.sig/kept.txt", "below a signature's path");
  const std::string output = (root / "index/products.xml").string();
  std::string said;
  ASSERT_EQ(Tool("--root " + root.string() + " --output " + output + " --file 'index/*' --comp AVS", &said), 0)
      << said;
  EXPECT_NE(said.find(output + ": not listed: index/u1313g.xml.sig/kept.txt" + leftOut), std::string::npos) << said;
  UpdateIndex index;
  ASSERT_EQ(ParseIndex(ReadFile(output), &index).status, IndexStatus::kOk);
  EXPECT_EQ(index.Count(), 0u);
}

// A mirror fetches the index by its path below the root, and a link below
// the root on that way would have the index say another: the tool refuses,
// the index and its signature left as they were. Links up to the root are
// followed as before.
TEST(IndexTool, AnOutputReachedThroughALinkBelowTheRootIsRefusedAndLinksUpToTheRootAreFollowed) {
  TempFolder temp;
  const fs::path root = temp / "source";
  WriteFile(root / "bases/av.dat", "av");
  fs::create_directories(root / "meta/index");
  fs::create_directory_symlink("meta/index", root / "index");
  fs::create_directory_symlink(root, temp / "link");
  fs::create_directory_symlink(temp.Path(), temp / "up");
  const std::string real = (root / "meta/index/u0607g.xml").string();
  const std::string key = " --key " + (temp / "private.pem").string() + " --file '*' --comp AVS";
  ASSERT_EQ(Tool(SignedWrite(temp, root, real) + " --file '*' --comp AVS"), 0);
  const std::string oldIndex = ReadFile(real), oldSignature = ReadFile(real + ".sig");

  struct Case {
    const char* name;
    std::string root;
    std::string output;
  };
  const Case refused[] = {
      {"the index folder a link", root.string(), (root / "index/u0607g.xml").string()},
      {"the index folder a link, the root given through one", (temp / "link").string(),
       (temp / "link/index/u0607g.xml").string()},
      {"the index folder a link, the root given through one and the output not", (temp / "link").string(),
       (root / "index/u0607g.xml").string()},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::string said;
    EXPECT_EQ(Tool("--root " + c.root + " --output " + c.output + key, &said), 1) << said;
    EXPECT_NE(said.find("larkspan-index: " + c.output + ": 'index' below the root is a symbolic link: the index "
                        "would say 'meta/index/u0607g.xml'"),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadFile(real), oldIndex);
    EXPECT_EQ(ReadFile(real + ".sig"), oldSignature);
    EXPECT_FALSE(fs::exists(real + ".tmp"));
  }

  // With no link below the root on the way, the index says the path it is
  // reached by, and never lists itself however the walk reaches it.
  const Case taken[] = {
      {"the root given through a link to it", (temp / "link").string(), (temp / "link/meta/index/u0607g.xml").string()},
      {"the root below a link", (temp / "up/source").string(), (temp / "up/source/meta/index/u0607g.xml").string()},
  };
  for (const Case& c : taken) {
    SCOPED_TRACE(c.name);
    std::string said;
    ASSERT_EQ(Tool("--root " + c.root + " --output " + c.output + key, &said), 0) << said;
    UpdateIndex index;
    ASSERT_EQ(ParseIndex(ReadFile(real), &index).status, IndexStatus::kOk);
    EXPECT_EQ(index.path, "meta/index/u0607g.xml");
    ASSERT_EQ(index.Count(), 1u);
    EXPECT_EQ(index.Entry(0).path, "bases/av.dat");
  }
}

// Every mirror refuses an index above its limit: the tool writes none and
// leaves the old one. Long attribute values reach the limit with some 140
// empty files, where long paths would take tens of thousands.
TEST(IndexTool, AnIndexLargerThanAMirrorTakesIsNotWrittenAndTheOldOneStays) {
  TempFolder temp;
  const fs::path root = temp / "source";
  const std::string value(120000, 'v');
  ASSERT_EQ(::setenv("LARKSPAN_LONG_VALUE", value.c_str(), 1), 0);
  const std::string values = " --app \"$LARKSPAN_LONG_VALUE\" --appver \"$LARKSPAN_LONG_VALUE\""
                             " --ver \"$LARKSPAN_LONG_VALUE\" --lang \"$LARKSPAN_LONG_VALUE\"";
  const size_t files = kMaxIndexBytes / (4 * value.size()) + 1;
  for (size_t i = 0; i < files; ++i) WriteFile(root / ("bases/f" + std::to_string(i)), "");
  const std::string index = (root / "index/main.xml").string();
  const std::string write = SignedWrite(temp, root, index);
  ASSERT_EQ(Tool(write + " --file '*' --comp AVS"), 0);
  const std::string oldIndex = ReadFile(index), oldSignature = ReadFile(index + ".sig");

  std::string said;
  EXPECT_EQ(Tool(write + " --file '*' --comp AVS" + values, &said), 1);
  ::unsetenv("LARKSPAN_LONG_VALUE");
  EXPECT_NE(said.find(index + ": the index would be "), std::string::npos) << said;
  EXPECT_NE(said.find("larger than the 64 MiB (67108864 bytes) a mirror takes"), std::string::npos) << said;
  // Compared whole, not printed: a wrongly written index holds 64 MiB.
  EXPECT_TRUE(ReadFile(index) == oldIndex);
  EXPECT_TRUE(ReadFile(index + ".sig") == oldSignature);
  EXPECT_FALSE(fs::exists(index + ".tmp"));
}

// Whatever a mirror would refuse is not written: the tool reads its index
// with the mirror's own reader first. An argument it cannot read is refused,
// not taken as target 0.
TEST(IndexTool, AnIndexAMirrorWouldRefuseOrAnUnreadableArgumentLeavesTheIndexAndItsSignatureAsTheyWere) {
  TempFolder temp;
  const fs::path root = temp / "source";
  WriteFile(root / "bases/a.dat", "a");
  const std::string index = (root / "index/main.xml").string();
  const std::string write = SignedWrite(temp, root, index) + " --file '*' --comp AVS";
  ASSERT_EQ(Tool(write), 0);
  const std::string oldIndex = ReadFile(index), oldSignature = ReadFile(index + ".sig");

  const std::string refused = "larkspan-index: " + index + ": a mirror would refuse this index: ";
  struct Case {
    const char* name;
    std::string arguments;
    std::string said;
  };
  const Case cases[] = {
      {"a value longer than a mirror's markup bound", " --app " + std::string(kMaxIndexMarkupBytes + 1, 'a'),
       refused + "index holds markup longer than 65536 bytes"},
      {"a control character, which XML cannot hold", " --app \"$(printf 'a\\001b')\"",
       refused + "index is not well-formed XML"},
      {"a range that ends before it starts", " --target 9-1", "larkspan-index: --target 9-1: not a"},
      {"a range with no end", " --target 1-", "larkspan-index: --target 1-: not a"},
      {"no number", " --target x", "larkspan-index: --target x: not a"},
      {"a number past 32 bits", " --target 4294967296", "larkspan-index: --target 4294967296: not a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string said;
    EXPECT_EQ(Tool(write + c.arguments, &said), 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // Compared whole, not printed: a wrongly written index may hold the long value.
    EXPECT_TRUE(ReadFile(index) == oldIndex) << "the index was replaced";
    EXPECT_TRUE(ReadFile(index + ".sig") == oldSignature) << "the signature was replaced";
    EXPECT_FALSE(fs::exists(index + ".tmp"));
  }

  // A list the mirror reads goes through as written.
  ASSERT_EQ(Tool(write + " --target '1;3-5'"), 0);
  UpdateIndex parsed;
  ASSERT_EQ(ParseIndex(ReadFile(index), &parsed).status, IndexStatus::kOk);
  ASSERT_EQ(parsed.Count(), 1u);
  EXPECT_EQ(parsed.Entry(0).targets, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}, {3, 5}}));
}

// The root of an old index names its serial, so an index damaged after it (or
// too large to be read whole) is continued above that serial, one ahead of
// the clock too. One that names none unless whole stops the tool, both files
// kept, since a serial from the clock could fall below the one it held.
TEST(IndexTool, ADamagedOldIndexIsContinuedAboveTheSerialItNamesOrStopsTheTool) {
  TempFolder temp;
  const fs::path root = temp / "source";
  WriteFile(root / "bases/av.dat", "av");
  const std::string index = (root / "index/main.xml").string();
  const std::string write = SignedWrite(temp, root, index) + " --file '*' --comp AVS";
  ASSERT_EQ(Tool(write), 0);
  const uint64_t ahead = SerialAt(static_cast<int64_t>(std::time(nullptr)) + 3600);
  std::string whole = ReadFile(index);
  const size_t serialAt = whole.find("serial=\"") + 8;
  whole.replace(serialAt, whole.find('"', serialAt) - serialAt, std::to_string(ahead));
  const size_t rootEnd = whole.find('>', serialAt) + 1;
  const std::string signature = ReadFile(index + ".sig");

  struct Case {
    const char* damage;
    std::string text;
    uint64_t size;  // sparse up to this size when above the text's
    bool continued;
  };
  const Case cases[] = {
      {"its last 12 bytes cut", whole.substr(0, whole.size() - 12), 0, true},
      {"overwritten past its root", whole.substr(0, rootEnd) + std::string(whole.size() - rootEnd, 'x'), 0, true},
      {"larger than an index may be", whole, kMaxIndexBytes + 1, true},
      {"empty", "", 0, false},
      {"overwritten from its start", std::string(whole.size(), 'x'), 0, false},
      {"of a newer format", "<index format=\"2\" serial=\"" + std::to_string(ahead) + "\"/>", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    WriteFile(index, c.text);
    WriteFile(index + ".sig", signature);
    if (c.size) fs::resize_file(index, c.size);
    std::string said;
    const int status = Tool(write, &said);
    if (c.continued) {
      ASSERT_EQ(status, 0) << said;
      UpdateIndex parsed;
      ASSERT_EQ(ParseIndex(ReadFile(index), &parsed).status, IndexStatus::kOk);
      EXPECT_GT(parsed.serial, ahead);
      continue;
    }
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find("larkspan-index: " + index + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("remove it and its signature"), std::string::npos) << "how to go on: " << said;
    EXPECT_EQ(ReadFile(index), c.text);
    EXPECT_EQ(ReadFile(index + ".sig"), signature);
  }
  // The way on that the tool names.
  fs::remove(index);
  fs::remove(index + ".sig");
  EXPECT_EQ(Tool(write), 0);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
