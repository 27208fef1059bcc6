// The update index: the path rule, reading format 1 through the host's XML
// storage, and writing it back.
#include "index/update_index.h"

#include <gtest/gtest.h>

#include "index/index_writer.h"
#include "index/relative_path.h"
#include "testing/xml_test_locator.h"

namespace updater_module {
namespace {

// A valid 64-digit hex digest for entries whose digest does not matter.
const std::string kHash(64, 'a');

// Wraps entry markup in a root element with the given format text.
std::string Index(const std::string& files, const std::string& format = "1") {
  return "<?xml version=\"1.0\"?>\n<index format=\"" + format + "\">" + files + "</index>";
}

// Builds an entry with every required attribute; `more` adds attributes before the tag closes.
std::string File(const std::string& path, const std::string& more = "") {
  return "<file path=\"" + path + "\" size=\"3\" sha256=\"" + kHash + "\" comp=\"AVS\" " + more + "/>";
}

// The cases show that a name may be up to 255 bytes and a whole path up to 1023. UTF-8 must be
// well-formed and free of controls. The folder ".larkspan" is refused only at the top.
TEST(RelativePath, OnlyPlainPathsBelowTheRootPass) {
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"bases/av/av-001.dat", true},
      {"a", true},
      {"d\xc3\xa9j\xc3\xa0/vu.dat", true},
      {"..a/b..", true},
      {".hidden/x", true},
      {"", false},
      {"../x", false},
      {"a/../../x", false},
      {"/etc/x", false},
      {"a/./b", false},
      {"a/.", false},
      {"a\\b", false},
      {"a//b", false},
      {"a/", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"a\xc2\x85" "b", false},                 // a C1 control
      {"a\xc0\xaf", false},                     // an overlong '/'
      {"a\xed\xa0\x80", false},                 // a surrogate
      {"a\xff", false},
      {std::string(255, 's') + "/x", true},
      {std::string(256, 's'), false},
      {std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" + std::string(254, 'd'),
       true},                                   // 1023 bytes
      {std::string(255, 'a') + "/" + std::string(255, 'b') + "/" + std::string(255, 'c') + "/" + std::string(255, 'd') +
           "/e",
       false},                                  // 1025 bytes
      {".larkspan/state", false},
      {"a/.larkspan/state", true},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(CheckRelativePath(c.path, &why), c.ok) << "'" << c.path << "' " << why;
    // A refusal must always give a reason.
    if (!c.ok) {
      EXPECT_FALSE(why.empty());
    }
  }
}

// `locator` supplies the XML factory that WriteIndex needs. `index` is refilled by each Parse.
class UpdateIndexTest : public ::testing::Test {
 protected:
  IndexParseResult Parse(const std::string& text) { return ParseIndex(text, &index); }
  testing::XmlTestLocator locator;
  UpdateIndex index;
};

// A serial is the UTC time it was written at, as YYYYMMDDhhmmss: serials of
// clocks compare as their times do.
TEST(IndexSerial, IsTheTimeOfWritingInUtc) {
  // The epoch itself, then a leap day's last second rolling into March.
  EXPECT_EQ(SerialAt(0), 19700101000000u);
  EXPECT_EQ(SerialAt(951868799), 20000229235959u);  // a leap day's last second
  EXPECT_EQ(SerialAt(951868800), 20000301000000u);
  EXPECT_EQ(SerialAt(4102444800 - 1), 20991231235959u);
  // This is the first second of year 10000, which has no serial.
  EXPECT_EQ(SerialAt(253402300800), 0u) << "past the year 9999";
  // Steps of 86399 seconds land at a different time of day each day over more than a year. Each
  // serial must fall below the next second's, across every rollover.
  for (int64_t t = 1700000000; t < 1700000000 + 400 * 86400; t += 86399) EXPECT_LT(SerialAt(t), SerialAt(t + 1)) << t;
}

// `full` sets every trait. `plain` has a path with a space, '&', '<', '"' and UTF-8, and the
// largest size. The serial UINT64_MAX needs all 20 digits.
TEST_F(UpdateIndexTest, WrittenIndexesReadBackWhole) {
  IndexEntry full;
  full.path = "bases/av/av-001.dat";
  full.size = 4096;
  // Filling bytes with i * 7 makes each of the 32 bytes differ, so a swapped or shifted byte is
  // caught.
  for (size_t i = 0; i < full.sha256.size(); ++i) full.sha256[i] = static_cast<uint8_t>(i * 7);
  full.components = {"AVS", "CORE"};
  full.languages = {"de", "fr"};
  full.kind = EntryKind::kDiff;
  full.app = "LPX";
  full.appVersion = "3.2.*.*";
  full.version = "1.0.0.7";
  full.targets = {{0, 1000}, {4096, 4096}};
  IndexEntry plain;
  plain.path = "bases/d\xc3\xa9j\xc3\xa0 vu/a&b <\"c\">.dat";
  plain.size = kMaxIndexedFileSize;
  plain.components = {"IDS"};
  IndexHeader header;
  header.path = "index/u0607g.xml";
  header.serial = UINT64_MAX;
  std::string text, error;
  ASSERT_TRUE(WriteIndex(locator.Factory2(), header, {full, plain}, &text, &error)) << error;

  const IndexParseResult r = Parse(text);
  ASSERT_EQ(r.status, IndexStatus::kOk) << r.error << "\n" << text;
  EXPECT_EQ(index.format, 1u);
  EXPECT_EQ(index.path, "index/u0607g.xml");
  EXPECT_EQ(index.serial, UINT64_MAX);
  const std::vector<IndexEntry> entries = index.Entries();
  ASSERT_EQ(entries.size(), 2u);
  const IndexEntry& a = entries[0];
  EXPECT_EQ(a.path, full.path);
  EXPECT_EQ(a.size, 4096u);
  EXPECT_EQ(a.sha256, full.sha256);
  EXPECT_EQ(a.components, full.components);
  EXPECT_EQ(a.languages, full.languages);
  EXPECT_EQ(a.kind, EntryKind::kDiff);
  EXPECT_EQ(a.app, "LPX");
  EXPECT_EQ(a.appVersion, "3.2.*.*");
  EXPECT_EQ(a.version, "1.0.0.7");
  EXPECT_EQ(a.targets, full.targets);
  const IndexEntry& b = entries[1];
  EXPECT_EQ(b.path, plain.path);
  EXPECT_EQ(b.size, kMaxIndexedFileSize);
  EXPECT_TRUE(b.languages.empty());
  EXPECT_EQ(b.kind, EntryKind::kFile);
  EXPECT_TRUE(b.targets.empty());
}

// An unknown element and attribute are skipped. An uppercase digest reads as the same bytes, and
// ";X;" yields the one component X.
TEST_F(UpdateIndexTest, UnknownAttributesAndElementsAreIgnored) {
  const std::string upper(64, 'F');
  const IndexParseResult r = Parse(Index("<comment>x</comment>" +
                                         File("a.dat", "future=\"1\"") +
                                         "<file path=\"b.dat\" size=\"0\" sha256=\"" + upper + "\" comp=\";X;\"/>"));
  ASSERT_EQ(r.status, IndexStatus::kOk) << r.error;
  ASSERT_EQ(index.Count(), 2u);
  EXPECT_EQ(HexOf(index.File(1).sha256), std::string(64, 'f'));
  EXPECT_EQ(index.Traits(1).components, std::vector<std::string>{"X"});
  EXPECT_TRUE(index.path.empty()) << "an index that does not say its path";
  EXPECT_EQ(index.serial, 0u);
}

// Each bad text must be refused with kInvalid, its reason must appear in the error, and the index
// must be left empty.
TEST_F(UpdateIndexTest, BadIndexesAreRefusedWithAReason) {
  struct Case {
    std::string text;
    const char* reason;
  } cases[] = {
      {"not xml", "well-formed"},
      {"", "empty"},
      {Index("<_odd/>" + File("a")), "cannot be read: '_odd'"},
      {"<index format=\"1\"><file", "well-formed"},
      {"<root format=\"1\"/>", "root element"},
      {"<index/>", "format"},
      {Index("", "0"), "format"},
      {Index("", "one"), "format"},
      {"<index format=\"1\" path=\"../u0607g.xml\"/>", "bad path of the index"},
      {"<index format=\"1\" path=\"\"/>", "bad path of the index"},
      {"<index format=\"1\" serial=\"0\"/>", "bad serial"},
      {"<index format=\"1\" serial=\"\"/>", "bad serial"},
      {"<index format=\"1\" serial=\"-1\"/>", "bad serial"},
      {"<index format=\"1\" serial=\"2025-03-01\"/>", "bad serial"},
      {"<index format=\"1\" serial=\"18446744073709551616\"/>", "bad serial"},
      {Index("<file size=\"3\" sha256=\"" + kHash + "\" comp=\"AVS\"/>"), "without path"},
      {Index(File("../x")), "..\" in path: '../x'"},
      {Index(File("/etc/x")), "absolute path: '/etc/x'"},
      {Index(File("a/./b")), "\".\" or \"..\""},
      {Index(File("a\\b")), "backslash"},
      {Index(File("a&#9;b")), "control character"},
      {Index(File(".larkspan/state")), "own folder"},
      {Index("<file path=\"a\" size=\"4294967297\" sha256=\"" + kHash + "\" comp=\"AVS\"/>"), "size of 'a'"},
      {Index("<file path=\"a\" size=\"-1\" sha256=\"" + kHash + "\" comp=\"AVS\"/>"), "size of 'a'"},
      {Index("<file path=\"a\" size=\"3\" sha256=\"abc\" comp=\"AVS\"/>"), "sha256 of 'a'"},
      {Index("<file path=\"a\" size=\"3\" sha256=\"" + std::string(64, 'g') + "\" comp=\"AVS\"/>"), "sha256"},
      // One bad digit at the end: just past '9', or a byte above ASCII.
      {Index("<file path=\"a\" size=\"3\" sha256=\"" + kHash.substr(0, 63) + ":\" comp=\"AVS\"/>"), "sha256"},
      {Index("<file path=\"a\" size=\"3\" sha256=\"" + kHash.substr(0, 62) + "\xc3\xa9\" comp=\"AVS\"/>"), "sha256"},
      {Index("<file path=\"a\" size=\"3\" sha256=\"" + kHash + "\" comp=\";\"/>"), "comp of 'a'"},
      {Index(File("a", "kind=\"delta\"")), "kind of 'a'"},
      {Index(File("a", "target=\"9-1\"")), "target of 'a'"},
      {Index(File("a", "target=\"x\"")), "target of 'a'"},
      {Index(File("a") + File("b") + File("a")), "duplicate path 'a'"},
      {std::string(kMaxIndexBytes + 1, ' '), "64 MiB"},
      {Index(File("a")) + std::string(1, '\0'), "NUL"},
      {"<index format=\"1\">" + [] {
         // 5000 nested elements pass the depth bound and are refused as "nested too deep", within
         // the not-well-formed message.
         std::string deep;
         for (int i = 0; i < 5000; ++i) deep += "<d>";
         return deep;
       }(),
       "well-formed"},
      // A NUL character reference would cut the path short.
      {Index(File("bases/a&#0;.dat")), "well-formed"},
      {Index(File("zz") + File("zz/b")), "path 'zz' is also the folder of 'zz/b'"},
      {Index(File("zz/b") + File("zz-a") + File("zz")), "path 'zz' is also the folder of 'zz/b'"},
      // No entity definitions: nothing can expand into more than it is.
      {"<!DOCTYPE index [<!ENTITY a \"aaaa\">]>" + Index(File("a")), "document type declaration"},
      {Index(File("a", [] {
         // 65 attributes, one past the bound the guard enforces.
         std::string many;
         for (int i = 0; i < 65; ++i) many += "x" + std::to_string(i) + "=\"\" ";
         return many;
       }())),
       "more than 64 attributes"},
      {Index("<!--" + std::string(70000, '.') + "-->" + File("a")), "markup longer than 65536 bytes"},
      {Index(File("a", "future=\"" + std::string(70000, 'f') + "\"")), "markup longer than 65536 bytes"},
      {Index([] {
         // 1000001 elements at depth two, one past the entry bound, even though none is a "file"
         // element.
         std::string entries;
         for (int i = 0; i <= 1000000; ++i) entries += "<a/>";
         return entries;
       }()),
       "more than 1000000 entries"},
  };
  for (const Case& c : cases) {
    const IndexParseResult r = Parse(c.text);
    EXPECT_EQ(r.status, IndexStatus::kInvalid) << c.text.substr(0, 200);
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error << " / wanted: " << c.reason;
    // Refused readings leave nothing, so the same index can be reused by the next case.
    EXPECT_TRUE(index.Empty());
  }
}

// The entry's bad path is never reached, because the newer format is decided at the root.
TEST_F(UpdateIndexTest, ANewerFormatIsNotRead) {
  const IndexParseResult r = Parse(Index(File("../whatever"), "2"));
  EXPECT_EQ(r.status, IndexStatus::kNewFormat);
  EXPECT_EQ(r.format, 2u);
  EXPECT_TRUE(index.Empty());
  // Decided at its root: whatever follows is not read.
  UpdateIndex newer;
  IndexReader reader(&newer);
  // These 18 bytes are just the root's opening tag, and Feed already refuses to take more.
  EXPECT_FALSE(reader.Feed("<index format=\"3\">", 18));
  EXPECT_EQ(reader.Finish().status, IndexStatus::kNewFormat);
}

// 300 entries whose paths need escaping and UTF-8 are read again from pieces of 1, 7 and 4096
// bytes. This cuts tags, references and multi-byte characters across Feed calls. Each result must
// match the reading of the whole text.
TEST_F(UpdateIndexTest, PiecesOfAnySizeReadAsTheWhole) {
  std::vector<IndexEntry> entries(300);
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].path = "bases/d" + std::to_string(i % 7) + "/f&<" + std::to_string(i) + "\xc3\xa9.dat";
    entries[i].size = i;
    entries[i].components = {"AVS", "C" + std::to_string(i)};
    entries[i].languages = {"de"};
  }
  std::string text, error;
  ASSERT_TRUE(WriteIndex(locator.Factory2(), entries, &text, &error)) << error;
  ASSERT_EQ(Parse(text).status, IndexStatus::kOk);
  for (size_t piece : {size_t(1), size_t(7), size_t(4096)}) {
    UpdateIndex pieces;
    IndexReader reader(&pieces);
    for (size_t at = 0; at < text.size(); at += piece) ASSERT_TRUE(reader.Feed(text.data() + at, std::min(piece, text.size() - at)));
    const IndexParseResult r = reader.Finish();
    ASSERT_EQ(r.status, IndexStatus::kOk) << piece << ": " << r.error;
    ASSERT_EQ(pieces.Count(), index.Count()) << piece;
    for (size_t i = 0; i < pieces.Count(); ++i) {
      EXPECT_EQ(pieces.Path(i), index.Path(i));
      EXPECT_EQ(pieces.Traits(i).components, index.Traits(i).components);
    }
  }
}

// 30000 entries make a text of several 1 MiB pieces. A stop already set ends the reading before
// the first piece and leaves the index empty. Once the stop is cleared, the whole index reads.
TEST_F(UpdateIndexTest, AStopEndsTheReadingBetweenTwoPieces) {
  std::string files;
  for (int i = 0; i < 30000; ++i) files += File("f" + std::to_string(i));
  const std::string text = Index(files);
  ASSERT_GT(text.size(), 3u << 20) << "several pieces";
  std::atomic<bool> stop{true};
  IndexParseResult r = ParseIndex(text, &index, &stop);
  EXPECT_EQ(r.status, IndexStatus::kCancelled);
  EXPECT_TRUE(index.Empty());
  stop = false;
  r = ParseIndex(text, &index, &stop);
  EXPECT_EQ(r.status, IndexStatus::kOk) << r.error;
  EXPECT_EQ(index.Count(), 30000u);
}

}  // namespace
}  // namespace updater_module
