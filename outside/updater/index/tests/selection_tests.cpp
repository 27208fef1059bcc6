// Which index entries a filter selects.
#include "index/selection.h"

#include <gtest/gtest.h>

#include "outside/updater/updater_records.h"

namespace updater_module {
namespace {

// Builds an entry with a fixed path and the given components, languages and kind. An empty
// language list is the neutral entry that the "neutral language" case expects.
IndexEntry Entry(std::vector<std::string> comps, std::vector<std::string> langs = {}, EntryKind kind = EntryKind::kFile) {
  IndexEntry e;
  e.path = "x";
  e.components = std::move(comps);
  e.languages = std::move(langs);
  e.kind = kind;
  return e;
}

// Each case parses one filter text and checks whether it selects one entry. Component ids must
// match exactly, including case. Language matches ignore case, and an empty or "*" language
// matches any entry.
TEST(Selection, FilterTextsSelectAsTheyName) {
  IndexEntry app = Entry({"Updater"});
  app.app = "LPX";
  app.appVersion = "3.2.*.*";
  IndexEntry otherApp = app;
  otherApp.app = "QAV";
  IndexEntry oldApp = app;
  oldApp.appVersion = "3.1.*.*";
  IndexEntry targeted = Entry({"VESK"});
  // The filter's Target=250 falls in 200-300, but Target=150 falls in neither range.
  targeted.targets = {{0, 99}, {200, 300}};
  IndexEntry versioned = Entry({"SUPD"});
  versioned.version = "1.2.3.4";
  IndexEntry shortVersion = versioned;
  // A mask with four parts refuses this version with only two.
  shortVersion.version = "1.2";

  // Names an application, a language, a target and three components, and is shared by the
  // application and target cases.
  const std::string lpx = "App=LPX 3.2.0.153:Lang=en:Target=250:ComponentID=Updater;VESK;LPXC";
  struct Case {
    const char* name;
    std::string filter;
    IndexEntry entry;
    bool selected;
  } cases[] = {
      {"named component", "ComponentID=AVS;CORE:Lang=en", Entry({"CORE"}), true},
      {"one of several", "ComponentID=AVS:Lang=en", Entry({"IDS", "AVS"}), true},
      {"other component", "ComponentID=AVS:Lang=en", Entry({"IDS"}), false},
      {"case of ids counts", "ComponentID=avs", Entry({"AVS"}), false},
      {"no ComponentID", "App=LPX 3.2.0.153:Lang=en:Target=1", Entry({"AVS"}), false},
      {"neutral language", "ComponentID=AVS:Lang=en", Entry({"AVS"}, {}), true},
      {"the language", "ComponentID=AVS:Lang=EN", Entry({"AVS"}, {"de", "en"}), true},
      {"another language", "ComponentID=AVS:Lang=en", Entry({"AVS"}, {"de"}), false},
      {"every language", "ComponentID=AVS:Lang=", Entry({"AVS"}, {"de"}), true},
      {"star language", "ComponentID=AVS:Lang=*", Entry({"AVS"}, {"de"}), true},
      {"application", lpx, app, true},
      {"other application", lpx, otherApp, false},
      {"older application", lpx, oldApp, false},
      {"application unnamed by filter", "ComponentID=Updater", otherApp, true},
      {"target inside", lpx, targeted, true},
      {"target outside", "ComponentID=VESK:Target=150", targeted, false},
      {"no target in filter", "ComponentID=VESK", targeted, true},
      {"version mask", "ComponentID=SUPD:Updater=*.*.*.*:Lang=en", versioned, true},
      {"version mask mismatch", "ComponentID=SUPD:Updater=1.3.*.*", versioned, false},
      {"mask of other length", "ComponentID=SUPD:Updater=*.*.*.*", shortVersion, false},
      {"unversioned entry", "ComponentID=AVS:Updater=1.3.*.*", Entry({"AVS"}), true},
  };
  // Each case parses its text afresh, and a failure names the case.
  for (const Case& c : cases) EXPECT_EQ(Selects(SelectionFromText(c.filter), c.entry), c.selected) << c.name;
}

// A component record admits diffs only when retranslateDiffs is set, and patches only when
// downloadPatches is set. Each flag works without the other.
TEST(Selection, RecordsDecideOnDiffsAndPatches) {
  updater::ComponentFilter component;
  component.filterText = yla::wstring_t(u"ComponentID=AVS:Lang=en");
  updater::ApplicationComponentFilter application;
  application.filterText = yla::wstring_t(u"App=LPX 3.2.0.153:ComponentID=AVS");
  // Wraps a record in an anyptr_t with a descriptor chosen by the serialization id. This lets
  // SelectionOf be tested on each record type, and on one it does not know.
  auto hold = [](void* object, uint32_t id) {
    static yla::SerObjDescriptor descriptors[] = {
        {updater::kComponentFilterId, "ComponentFilter", 0, nullptr, nullptr},
        {updater::kApplicationComponentFilterId, "ApplicationComponentFilter", 0, nullptr, nullptr},
        {0x1234, "Other", 0, nullptr, nullptr}};
    yla::anyptr_t any;
    any.object = object;
    for (auto& d : descriptors)
      if (d.SerializationId == id) any.descriptor = &d;
    return any;
  };
  // These AVS entries differ from a plain file only in kind.
  const IndexEntry diff = Entry({"AVS"}, {}, EntryKind::kDiff), patch = Entry({"AVS"}, {}, EntryKind::kPatch);
  struct Case {
    const char* name;
    uint8_t retranslateDiffs, downloadPatches;
    bool diffSelected, patchSelected;
  } cases[] = {{"neither", 0, 0, false, false}, {"diffs", 1, 0, true, false}, {"patches", 0, 1, false, true}};
  for (const Case& c : cases) {
    component.retranslateDiffs = c.retranslateDiffs;
    component.downloadPatches = c.downloadPatches;
    yla::anyptr_t held = hold(&component, updater::kComponentFilterId);
    EXPECT_EQ(Selects(SelectionOf(held), diff), c.diffSelected) << c.name;
    EXPECT_EQ(Selects(SelectionOf(held), patch), c.patchSelected) << c.name;
    held.object = nullptr;
  }
  // Application records carry no diffs.
  yla::anyptr_t held = hold(&application, updater::kApplicationComponentFilterId);
  // The application filter selects a plain AVS file but never a diff.
  EXPECT_TRUE(Selects(SelectionOf(held), Entry({"AVS"})));
  EXPECT_FALSE(Selects(SelectionOf(held), diff));
  held.object = nullptr;
  yla::anyptr_t other = hold(&application, 0x1234);
  // A record with an unknown id selects nothing, even an entry its filter text would name.
  EXPECT_FALSE(Selects(SelectionOf(other), Entry({"AVS"})));
  other.object = nullptr;
}

}  // namespace
}  // namespace updater_module
