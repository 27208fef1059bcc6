// Index parsing and filter selection of the local mirror.
#include <gtest/gtest.h>

#include "mirror/update_index.h"

namespace {

using namespace updater_module;

// Checks that the self-closing "<Files/>" element is skipped because the character after "<File"
// is neither a space nor '/', that single-quoted values are accepted, and that "&amp;" decodes to
// '&'.
TEST(UpdateIndex, ReadsFileElementsAndDecodesEntities) {
  std::vector<IndexFile> files;
  std::string error;
  ASSERT_TRUE(ParseIndex("<UpdateIndex>\n"
                         "  <Files/>\n"
                         "  <File Name=\"a&amp;b.dat\" Path='bases/av' Component=\"AVS\" Lang=\"en\"/>\n"
                         "  <File Component=\"CORE\" Name=\"core.dat\"/>\n"
                         "</UpdateIndex>",
                         &files, &error))
      << error;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "a&b.dat");
  EXPECT_EQ(files[0].path, "bases/av/");  // a folder always ends in "/"
  EXPECT_EQ(files[0].component, "AVS");
  EXPECT_EQ(files[0].lang, "en");
  // Attributes absent from an element stay empty strings, and an empty path gets no trailing
  // slash.
  EXPECT_EQ(files[1].path, "");
  EXPECT_EQ(files[1].lang, "");
}

TEST(UpdateIndex, RefusesEntriesThatLeaveTheRoot) {
  // Each text fails for one reason: a ".." segment, a leading '/', a ".." name, a slash inside the
  // name, a backslash, a missing Name, no "/>" terminator, or an unquoted value.
  const char* bad[] = {
      "<File Name=\"x\" Path=\"../etc/\" Component=\"A\"/>",
      "<File Name=\"x\" Path=\"/etc/\" Component=\"A\"/>",
      "<File Name=\"..\" Path=\"a/\" Component=\"A\"/>",
      "<File Name=\"a/b\" Component=\"A\"/>",
      "<File Name=\"x\" Path=\"a\\..\\b\" Component=\"A\"/>",
      "<File Path=\"a/\" Component=\"A\"/>",
      "<File Name=\"x\" Component=\"A\">",
      "<File Name=x Component=\"A\"/>",
  };
  for (const char* text : bad) {
    std::vector<IndexFile> files;
    std::string error;
    EXPECT_FALSE(ParseIndex(text, &files, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  // Only a whole segment equal to ".." is refused, so "..b" passes.
  EXPECT_TRUE(IsSafeRelativePath("a/..b/c"));
  EXPECT_FALSE(IsSafeRelativePath("a/../c"));
}

TEST(UpdateIndex, FilterTextsSelectByComponentAndLanguage) {
  // This entry has no language, so any Lang filter keeps it; the CORE entry's "EN" still matches
  // "en" because languages compare case-insensitively.
  const IndexFile avsAny{"a", "", "AVS", ""};
  const IndexFile avsDe{"b", "", "AVS", "de"};
  const IndexFile core{"c", "", "CORE", "EN"};
  // Each case gives a filter and whether it selects the entries a, b and c; keys other than
  // ComponentID and Lang are ignored, and a filter with no ComponentID, or an empty one, selects
  // nothing.
  struct Case {
    const char* filter;
    bool avsAny, avsDe, core;
  } cases[] = {
      {"ComponentID=AVS;CORE:Lang=en", true, false, true},
      {"ComponentID=AVS:Updater=*.*.*.*:Lang=de", true, true, false},
      {"ComponentID=CORE:Lang=", false, false, true},
      {"ComponentID=AVS;CORE:Lang=*", true, true, true},
      {"App=LPX 3.2.0.153:Lang=en:Target=17:ComponentID=CORE", false, false, true},
      {"App=LPX 3.2.0.153:Lang=en:Target=17", false, false, false},
      {"ComponentID=", false, false, false},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    const FilterSpec spec = ParseFilterText(c.filter);
    EXPECT_EQ(Selects(spec, avsAny), c.avsAny) << c.filter;
    EXPECT_EQ(Selects(spec, avsDe), c.avsDe) << c.filter;
    EXPECT_EQ(Selects(spec, core), c.core) << c.filter;
  }
}

}  // namespace
