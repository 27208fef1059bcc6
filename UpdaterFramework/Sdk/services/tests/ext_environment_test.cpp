/*
 * Tests the extended environment service, which keeps a table of named variables and expands
 * %Name% references in text. It also tests SetProcessEnvironment, which fills that table with the
 * installation's folder variables and creates the Data folder. The fixture creates the service
 * once and keeps two views of it: its own interface, for adding, setting and removing variables,
 * and the IEnvironment view used for expansion. ProcessEnvironmentTest also puts the service into
 * the locator, because SetProcessEnvironment looks it up there and throws when it is absent. The
 * file-system failure tests check both the result code and the message that SystemException
 * carries.
 */
#include "services/environment/ext_environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host_test_locator.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/types/text_conversion.h"
#include "testing/temp_folder.h"

using namespace yla;
using namespace larkspan::services;

namespace {

std::string Narrow(const wstring_t& w) {
  string_t s = WideToMultibyte(w);
  return std::string(s.data(), s.size());
}
wstring_t Wide(const std::string& s) { return MultibyteToWide(s.c_str()); }

class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateExtEnvironment(&locator, env.receive()), sOk);
    ASSERT_EQ(env->QueryInterface(IEnvironment::IID, expander.receive_void()), sOk);
  }
  void Add(const std::string& name, const std::string& value) {
    ASSERT_EQ(env->AddVariable(Wide(name), Wide(value)), sOk);
  }
  // Expansion appends to whatever w already holds, so start is a prefix the output must keep; out
  // receives the text even when the call fails.
  result_t Expand(const std::string& text, std::string* out, const std::string& start = "") {
    wstring_t w = Wide(start);
    wstring_t in = Wide(text);
    result_t r = expander->ExpandEnvironmentVars(in.c_str(), &w);
    *out = Narrow(w);
    return r;
  }

  larkspan::testing::HostTestLocator locator;
  objptr_t<ILarkspanExtEnvironment> env;
  objptr_t<IEnvironment> expander;
};

TEST_F(EnvironmentTest, ExpandsReferencesAndNestedValuesWithoutRegardToCase) {
  Add("ProductFolder", "/opt/app");
  // A value may itself name variables: %Data% becomes %ProductFolder%/Data and then /opt/app/Data.
  Add("Data", "%ProductFolder%/Data");
  Add("BaseFolder", "%ProductFolder%/Bases");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"%Data%/pstor.xml", "/opt/app/Data/pstor.xml"},
      {"%BaseFolder%", "/opt/app/Bases"},
      {"%ProductFolder%/Backup", "/opt/app/Backup"},
      {"%data%|%DATA%", "/opt/app/Data|/opt/app/Data"},
      {"no variables", "no variables"},
      {"", ""},
  };
  // Names match without regard to case, so %data% and %DATA% both find Data; text with no % passes
  // through unchanged.
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Expand(c.text, &out), sOk) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
  std::string out;
  EXPECT_EQ(Expand("%Data%", &out, "kept:"), sOk);
  EXPECT_EQ(out, "kept:/opt/app/Data");
  wstring_t none;
  // A null text is not an error and leaves the output empty.
  EXPECT_EQ(expander->ExpandEnvironmentVars(nullptr, &none), sOk);
  EXPECT_TRUE(none.empty());
}

TEST_F(EnvironmentTest, FailuresAppendNothingOfTheFailingRangeAndAreTraced) {
  Add("A", "x");
  // "50%" has a lone percent sign and is refused as an argument; an unknown name, and an empty
  // name between two signs, fail as lookups; each case leaves the output empty.
  struct Case {
    const char* text;
    result_t code;
  } cases[] = {
      {"50%", eInvalidArgument},
      {"a%Unknown%b", eFail},
      {"%%", eFail},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Expand(c.text, &out), c.code) << c.text;
    EXPECT_EQ(out, "") << c.text;
  }
  // One trace line per failure; the second, for a%Unknown%b, quotes the whole input and what had
  // been expanded when it failed, which is nothing.
  auto lines = locator.m_tracer.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].level, 300);
  EXPECT_EQ(lines[1].text, "\tLaSp\tfailed to expand variable 'a%Unknown%b', expanded=''");
}

TEST_F(EnvironmentTest, TableKeepsFirstAddReplacesOnSetAndPrefersSmallerKey) {
  Add("Name", "first");
  // A second add of the same name is ignored, while SetVariable replaces the value; removing a
  // name that is not there still succeeds.
  Add("Name", "second");
  std::string out;
  EXPECT_EQ(Expand("%Name%", &out), sOk);
  EXPECT_EQ(out, "first");
  EXPECT_EQ(env->SetVariable(Wide("Name"), Wide("third")), sOk);
  EXPECT_EQ(Expand("%Name%", &out), sOk);
  EXPECT_EQ(out, "third");
  EXPECT_EQ(env->RemoveVariable(Wide("Absent")), sOk);

  // Both spellings live in the table; "NAme" < "Name" in code-unit order.
  Add("NAme", "upper");
  // Both NAme and Name match %name%; the smaller one wins because 'A' (0x41) sorts before 'a'
  // (0x61), and removing it lets Name answer again.
  EXPECT_EQ(Expand("%name%", &out), sOk);
  EXPECT_EQ(out, "upper");
  EXPECT_EQ(env->RemoveVariable(Wide("NAme")), sOk);
  EXPECT_EQ(Expand("%name%", &out), sOk);
  EXPECT_EQ(out, "third");
}

TEST_F(EnvironmentTest, SelfReferenceFailsInsteadOfRecursingForever) {
  // Loop needs Other and Other needs Loop, so expansion must stop with a failure instead of
  // recursing.
  Add("Loop", "a%Other%");
  Add("Other", "%Loop%");
  std::string out;
  EXPECT_TRUE(Failed(Expand("%Loop%", &out)));
}

TEST_F(EnvironmentTest, UnknownInterfaceIsRefused) {
  // On refusal the out pointer is left as it was, so the 0x1 marker survives.
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(env->QueryInterface(0x12345678, &p), eNoInterface);
  EXPECT_EQ(p, reinterpret_cast<void*>(0x1));
}

class ProcessEnvironmentTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    EnvironmentTest::SetUp();
    ASSERT_FALSE(temp.Path().empty());
    root = temp.Path();
    // SetProcessEnvironment looks the service up in the locator under this interface.
    locator.Provide(ILarkspanExtEnvironment::IID, env.get());
  }
  larkspan_testing::TempFolder temp{"hb_env_"};
  std::string root;
};

TEST_F(ProcessEnvironmentTest, AddsFolderVariablesAndCreatesDataFolder) {
  Add("Bases", "/earlier");  // an earlier value is kept
  // Only Data is created; Bases is a variable, not a folder, and the earlier Bases value survives
  // because adding keeps the first value.
  SetProcessEnvironment(&locator, Wide(root));
  struct stat st;
  ASSERT_EQ(stat((root + "/Data").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(stat((root + "/Bases").c_str(), &st), 0);
  struct Case {
    const char* text;
    std::string expected;
  } cases[] = {
      {"%ProductFolder%", root},          {"%Data%", root + "/Data"},
      {"%DataFolder%", root + "/Data"},   {"%SelfUpdateFolder%", root + "/Bases"},
      {"%BaseFolder%", root + "/Bases"},  {"%Bases%", "/earlier"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Expand(c.text, &out), sOk) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;
  }
}

// An installation folder named with "%" is a folder name, not expansion text:
// every folder variable expands to the folder as it stands.
TEST_F(ProcessEnvironmentTest, FolderNamedWithPercentSignsIsUsedLiterally) {
  // The %off% and %Data% in this name would be read as references if the values were expanded
  // again; they must come out literally.
  const std::string folder = root + "/50%off%Data%";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  SetProcessEnvironment(&locator, Wide(folder));
  const std::pair<const char*, std::string> cases[] = {
      {"%ProductFolder%", folder},
      {"%Data%/pstor.xml", folder + "/Data/pstor.xml"},
      {"%BaseFolder%", folder + "/Bases"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Expand(c.first, &out), sOk) << c.first;
    EXPECT_EQ(out, c.second) << c.first;
  }
  // Values added otherwise still name other variables.
  Add("Backup", "%ProductFolder%/Backup");
  std::string out;
  EXPECT_EQ(Expand("%Backup%", &out), sOk);
  EXPECT_EQ(out, folder + "/Backup");
}

TEST_F(ProcessEnvironmentTest, DataPathThatIsAFileStopsStartUp) {
  // A plain file where the Data folder should go makes folder creation fail, and start-up stops
  // with an exception.
  ASSERT_EQ(std::system(("touch '" + root + "/Data'").c_str()), 0);
  try {
    SetProcessEnvironment(&locator, Wide(root));
    FAIL() << "no exception";
  } catch (const SystemException& e) {
    EXPECT_EQ(e.Code(), static_cast<result_t>(0x80010109u));
    EXPECT_EQ(Narrow(e.Message()), "Creating data directory failed: '" + root + "/Data': Invalid path name");
  }
}

TEST_F(ProcessEnvironmentTest, ADataFolderThatCannotBeWrittenIsNamedWithTheReason) {
  const std::string data = root + "/Data";
  ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
  // Not even the superuser writes into an immutable folder.
  const bool root_user = ::geteuid() == 0;
  // The superuser gets the immutable flag, because permission bits do not stop it; anyone else
  // gets mode 0500, readable but not writable; if neither works, the test is skipped.
  if (root_user ? std::system(("chattr +i '" + data + "' 2>/dev/null").c_str()) != 0 : chmod(data.c_str(), 0500) != 0)
    GTEST_SKIP() << "the folder cannot be made unwritable here";
  std::string message;
  try {
    SetProcessEnvironment(&locator, Wide(root));
  } catch (const SystemException& e) {
    message = Narrow(e.Message());
  }
  // The flag is cleared so the folder is not left immutable.
  if (root_user) std::system(("chattr -i '" + data + "'").c_str());
  // Only the prefix is fixed; the reason after it comes from the system.
  EXPECT_EQ(message.find("The installation's data folder cannot be written: '" + data + "': "), 0u) << message;
}

// A folder on a read-only file system: the system's reason, not "Unknown result code".
TEST_F(ProcessEnvironmentTest, ADataFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
  const std::string programs = root + "/readonly";
  ASSERT_EQ(mkdir(programs.c_str(), 0700), 0);
  // A read-only tmpfs over the install folder makes creating Data fail with EROFS; mounting
  // usually needs privileges, hence the skip.
  if (std::system(("mount -t tmpfs -o ro,size=64k tmpfs '" + programs + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no read-only file system can be mounted here";
  std::string message;
  result_t code = sOk;
  try {
    SetProcessEnvironment(&locator, Wide(programs));
  } catch (const SystemException& e) {
    message = Narrow(e.Message());
    code = e.Code();
  }
  // Unmounted before the checks so the mount is not left behind, whatever they find.
  std::system(("umount '" + programs + "'").c_str());
  // The code is errno ORed into a fixed base, and the message ends with the system's text for that
  // errno.
  EXPECT_EQ(code, static_cast<result_t>(0x80060000u | EROFS));
  EXPECT_EQ(message, "Creating data directory failed: '" + programs + "/Data': " + std::strerror(EROFS));
}

TEST(ProcessEnvironmentLookup, MissingEnvironmentServiceStopsStartUp) {
  larkspan::testing::HostTestLocator locator;
  // With no environment service in the locator there is nothing to fill, and start-up stops with
  // an exception.
  EXPECT_THROW(SetProcessEnvironment(&locator, u"/tmp"), SystemException);
}

}  // namespace
