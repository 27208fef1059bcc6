/*
 * Tests the persistent storage provider, which keeps one XML state file, Data/pstor.xml, with one
 * element per service key. The tests check when the file is written: only at a flush or at
 * shutdown, and not when nothing changed. They also check that two wrappers of one key share an
 * element. Other tests cover how a start handles a state path that won't expand, a torn file, a
 * failing look-up, planted links and leftover temporary copies. lstat is replaced below so that a
 * test can make the next look-up of the state file fail.
 */
#include "services/storage/pstorage_provider.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "pstorage_fixture.h"
#include "host_modules.h"
#include "host_test_locator.h"
#include "services/environment/ext_environment.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"

using namespace yla;
using namespace larkspan::services;
using updater_helpers::GetPStorageProviderFactory;
using updater_helpers::kTestPStorageProviderClsid;
using yla_helpers::ITestPStorageProvider;

namespace {

// Not 0: the next lstat of a state file fails with it.
std::atomic<int> g_lstatError{0};

}  // namespace

// Takes the place of the C library's lstat in this test binary and forwards to the next definition
// found through RTLD_NEXT. When g_lstatError is set and the path ends in "/pstor.xml" (10
// characters), that call fails with the stored errno. compare_exchange clears the flag, so only
// the first matching call fails, even across threads.
extern "C" int lstat(const char* path, struct stat* st) {
  using Real = int (*)(const char*, struct stat*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "lstat"));
  const size_t length = std::strlen(path);
  int error = g_lstatError.load();
  if (error && length >= 10 && std::strcmp(path + length - 10, "/pstor.xml") == 0 &&
      g_lstatError.compare_exchange_strong(error, 0)) {
    errno = error;
    return -1;
  }
  return real(path, st);
}

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using PStorageTest = PStorageFixture;

TEST(PStorageNodeName, IsLowerCaseHexWithoutPadding) {
  // Lower-case hex after 0x, with leading zeros dropped: 0x0eecd30a gives "0xeecd30a", and zero
  // gives "0x0".
  EXPECT_EQ(updater_helpers::PStorageNodeName(0x0eecd30a), "0xeecd30a");
  EXPECT_EQ(updater_helpers::PStorageNodeName(0), "0x0");
  EXPECT_EQ(updater_helpers::PStorageNodeName(0xFBEC4BE4), "0xfbec4be4");
}

TEST(PStorageFactoryGetter, OtherClassIdsAreNotImplemented) {
  larkspan::testing::HostTestLocator locator;
  objptr_t<IObjectFactory> factory;
  // An unknown class id gives eNotImplemented and leaves the out pointer null.
  EXPECT_EQ(GetPStorageProviderFactory(&locator, 0x12345678, factory.receive()), eNotImplemented);
  EXPECT_FALSE(factory);
}

TEST_F(PStorageTest, NodesReachTheFileOnlyAtFlushOrShutdown) {
  auto provider = MakeProvider();
  ASSERT_TRUE(provider);
  objptr_t<IPersistentStorage> first;
  ASSERT_EQ(provider->GetStorage(0xabcd, first.receive()), sOk);
  // Getting a storage does not create the file by itself.
  EXPECT_NE(access(StateFile().c_str(), F_OK), 0);  // nothing written yet
  first.reset();
  // Releasing the provider writes the node, named 0xabcd by PStorageNodeName.
  provider.reset();
  const std::string text = ReadFile(StateFile());
  EXPECT_NE(text.find("0xabcd"), std::string::npos) << text;
}

TEST_F(PStorageTest, TwoWrappersOfOneKeyShareTheElement) {
  auto provider = MakeProvider();
  ASSERT_TRUE(provider);
  objptr_t<IPersistentStorage> a, b;
  ASSERT_EQ(provider->GetStorage(7, a.receive()), sOk);
  ASSERT_EQ(provider->GetStorage(7, b.receive()), sOk);
  // Each GetStorage call makes its own wrapper, yet both reach the same element, as the child made
  // through `a` and opened through `b` shows.
  EXPECT_NE(a.get(), b.get());
  objptr_t<IStorage> child;
  ASSERT_EQ(a->CreateNode("Child", child.receive()), sOk);
  objptr_t<IStorage> seen;
  EXPECT_EQ(b->OpenNode("Child", seen.receive()), sOk);
  objptr_t<IStorage> asStorage;
  EXPECT_EQ(a->QueryInterface(IStorage::IID, asStorage.receive_void()), sOk);
  void* p = nullptr;
  EXPECT_EQ(a->QueryInterface(0x12345678, &p), eNoInterface);
  ASSERT_EQ(a->Flush(), sOk);
  const std::string text = ReadFile(StateFile());
  EXPECT_NE(text.find("0x7"), std::string::npos) << text;
  // The first and last matches are at the same position, so only one item_0x7 element exists.
  EXPECT_EQ(text.find("<item_0x7>"), text.rfind("<item_0x7>")) << text;  // one element
}

// A state path that does not expand is an error: no file in the working
// directory, where a new installation id would be made.
TEST_F(PStorageTest, UnexpandableStatePathFailsInsteadOfUsingTheWorkingDirectory) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Working inside root means that a fall-back to a relative path would create root/pstor.xml,
  // which is checked at the end.
  ASSERT_EQ(chdir(root.c_str()), 0);
  objptr_t<ILarkspanExtEnvironment> badData;
  ASSERT_EQ(CreateExtEnvironment(&locator, badData.receive()), sOk);
  // A lone percent sign, which the environment cannot expand.
  badData->AddVariable(u"Data", u"/x/100%");
  const std::pair<const char*, IObject*> cases[] = {{"no environment", nullptr}, {"unmatched %", badData.get()}};
  for (const auto& c : cases) {
    if (c.second)
      locator.Provide(IEnvironment::IID, c.second);
    else
      locator.Forget(IEnvironment::IID);
    objptr_t<IObjectFactory> factory;
    // Getting the factory succeeds; only creating the provider fails.
    ASSERT_EQ(GetPStorageProviderFactory(&locator, kTestPStorageProviderClsid, factory.receive()), sOk);
    objptr_t<ITestPStorageProvider> provider;
    EXPECT_TRUE(Failed(factory->CreateInstance(&locator, ITestPStorageProvider::IID, provider.receive_void())))
        << c.first;
    EXPECT_FALSE(provider) << c.first;
  }
  EXPECT_NE(access((root + "/pstor.xml").c_str(), F_OK), 0);
  // Restores the working directory for the tests that follow.
  ASSERT_EQ(chdir(cwd), 0);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A torn state file is kept aside under a stamped name, traced, and the start
// goes on with a fresh document.
TEST_F(PStorageTest, TornFileIsKeptAsideAndAFreshDocumentStarts) {
  // The text ends inside an element, so the document cannot be parsed.
  const std::string torn = "<?xml version=\"1.0\"?>\n<root><item_0x1 a=\"1\"><Child";
  {
    std::ofstream out(StateFile());
    out << torn;
  }
  {
    auto provider = MakeProvider();
    ASSERT_TRUE(provider);
    objptr_t<IPersistentStorage> s;
    ASSERT_EQ(provider->GetStorage(2, s.receive()), sOk);
    ASSERT_EQ(s->Flush(), sOk);
  }
  std::vector<std::string> names = Names(root + "/Data");
  ASSERT_EQ(names.size(), 2u);
  // "pstor.xml" is a prefix of the kept name, so it sorts first.
  EXPECT_EQ(names[0], "pstor.xml");
  EXPECT_EQ(names[1].rfind("pstor.xml.corrupt-", 0), 0u) << names[1];
  // The kept copy holds the torn bytes unchanged.
  EXPECT_EQ(ReadFile(root + "/Data/" + names[1]), torn);
  EXPECT_NE(ReadFile(StateFile()).find("0x2"), std::string::npos);
  bool traced = false;
  for (const auto& line : locator.m_tracer.Lines())
    traced |= line.level == 300 && line.text.find(names[1]) != std::string::npos;
  EXPECT_TRUE(traced);
}

// A look-up of the state file that fails (the disk) is no link or special
// file to move aside: the start reads the file as it is.
TEST_F(PStorageTest, AFailedLookUpOfTheStateFileSetsNothingAside) {
  {
    auto provider = MakeProvider();
    ASSERT_TRUE(provider);
    objptr_t<IPersistentStorage> s;
    ASSERT_EQ(provider->GetStorage(5, s.receive()), sOk);
    variant_t value;
    VariantSetU32(&value, 7);
    ASSERT_EQ(s->SetValue("v", &value, nullptr), sOk);
    ASSERT_EQ(s->Flush(), sOk);
  }
  const std::string text = ReadFile(StateFile());
  // EIO is set for the next lstat of pstor.xml, which the provider's start makes.
  g_lstatError = EIO;
  auto provider = MakeProvider();
  // The flag is back to 0 only if the replaced lstat consumed it.
  EXPECT_EQ(g_lstatError.exchange(0), 0) << "the state file was never looked up";
  ASSERT_TRUE(provider);
  EXPECT_EQ(Names(root + "/Data"), std::vector<std::string>{"pstor.xml"});
  EXPECT_EQ(ReadFile(StateFile()), text);
  objptr_t<IPersistentStorage> s;
  ASSERT_EQ(provider->GetStorage(5, s.receive()), sOk);
  variant_t value;
  // The value 7 written earlier is still there, so the file was read as it was rather than
  // replaced.
  EXPECT_EQ(s->GetValue("v", &value, nullptr), sOk) << "a fresh document was started";
}

// Links planted at the state file, or at a name its temporary copy may take,
// never lead a write outside: the sentinel they point at stays as it was, and
// a target not there yet is not made.
TEST_F(PStorageTest, PlantedLinksNeverLeadAWriteOutside) {
  const std::string sentinel = root + "/sentinel";
  const std::string planted = root + "/planted";
  {
    std::ofstream out(sentinel);
    out << "keep me";
  }
  enum When { kBeforeStart, kAfterStart, kBeforeStartDangling, kAfterStartDangling };
  for (When when : {kBeforeStart, kAfterStart, kBeforeStartDangling, kAfterStartDangling}) {
    // Empties Data/ between rounds, removing the links left by the previous round.
    std::system(("rm -f '" + root + "/Data/'*").c_str());
    // The dangling rounds point at `planted`, which does not exist, to show that no write creates
    // it.
    const std::string& target = when >= kBeforeStartDangling ? planted : sentinel;
    auto plant = [&] {
      ASSERT_EQ(symlink(target.c_str(), StateFile().c_str()), 0);
      for (int n = 0; n < 4; ++n) {
        // Names of the form pstor.xml.<pid>.<n>.tmp for n from 0 to 3, pointing alternately at the
        // sentinel and at `planted`; the result of these symlink calls is not checked.
        const std::string temp = StateFile() + "." + std::to_string(getpid()) + "." + std::to_string(n) + ".tmp";
        symlink((n % 2 ? planted : sentinel).c_str(), temp.c_str());
      }
    };
    const bool beforeStart = when == kBeforeStart || when == kBeforeStartDangling;
    // Planting before the start covers what a start finds; planting after it covers links made
    // while the provider is running.
    if (beforeStart) plant();
    auto provider = MakeProvider();
    ASSERT_TRUE(provider);
    if (!beforeStart) plant();
    objptr_t<IPersistentStorage> s;
    ASSERT_EQ(provider->GetStorage(3, s.receive()), sOk);
    variant_t value;
    VariantSetU32(&value, 5);
    ASSERT_EQ(s->SetValue("v", &value, nullptr), sOk);
    EXPECT_EQ(s->Flush(), sOk);
    s.reset();
    provider.reset();
    EXPECT_EQ(ReadFile(sentinel), "keep me") << when;
    EXPECT_NE(access(planted.c_str(), F_OK), 0) << when;
    struct stat st;
    // lstat rather than stat, because the state file itself must be a regular file and not a link.
    ASSERT_EQ(lstat(StateFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << when;
    EXPECT_NE(ReadFile(StateFile()).find("0x3"), std::string::npos) << when;
  }
}

// A start removes the temporary copies that a killed save left, and nothing else.
TEST_F(PStorageTest, StartRemovesOnlyLeftoverTemporaryCopies) {
  // Names in the pstor.xml.<digits>.<digits>.tmp form that a save leaves behind.
  const char* leftovers[] = {"pstor.xml.123.4.tmp", "pstor.xml.1.0.tmp"};
  // Each name differs from that form in one way: a single number, a letter, an extra suffix,
  // another prefix, or a longer extension.
  const char* kept[] = {"pstor.xml.123.tmp", "pstor.xml.a.1.tmp", "pstor.xml.1.2.tmp.keep", "other.1.2.tmp",
                        "pstor.xml.1.2.tmpx", "xpstor.xml.1.2.tmp"};
  for (const char* name : leftovers) std::ofstream(root + "/Data/" + name) << "x";
  for (const char* name : kept) std::ofstream(root + "/Data/" + name) << "x";
  auto provider = MakeProvider();
  ASSERT_TRUE(provider);
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  std::sort(expected.begin(), expected.end());
  // Only the kept names remain, and the start creates no state file.
  EXPECT_EQ(Names(root + "/Data"), expected);
}

// Reading leaves the file alone: a flush or a shutdown without a change writes nothing.
TEST_F(PStorageTest, AnUnchangedDocumentIsNotWrittenAgain) {
  {
    auto provider = MakeProvider();
    objptr_t<IPersistentStorage> s;
    ASSERT_EQ(provider->GetStorage(4, s.receive()), sOk);
    variant_t value;
    VariantSetU32(&value, 9);
    ASSERT_EQ(s->SetValue("v", &value, nullptr), sOk);
  }
  struct stat before;
  // The first provider's release wrote the file, and its inode is taken as the reference.
  ASSERT_EQ(stat(StateFile().c_str(), &before), 0);
  {
    auto provider = MakeProvider();
    objptr_t<IPersistentStorage> s;
    ASSERT_EQ(provider->GetStorage(4, s.receive()), sOk);
    variant_t value;
    ASSERT_EQ(s->GetValue("v", &value, nullptr), sOk);
    objptr_t<IStorage> missing;
    EXPECT_TRUE(Failed(s->OpenNode("Absent", missing.receive())));
    // A read, a failed open and a flush, none of which changes the document.
    ASSERT_EQ(s->Flush(), sOk);
  }
  struct stat after;
  ASSERT_EQ(stat(StateFile().c_str(), &after), 0);
  // An equal inode shows that no new file took the state file's name.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
}

TEST_F(PStorageTest, MissingXmlFactoryFailsTheCreation) {
  // The XML storage factory that SetUp provided is taken away again.
  locator.Forget(IXmlStorageFactory::IID);
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(GetPStorageProviderFactory(&locator, kTestPStorageProviderClsid, factory.receive()), sOk);
  objptr_t<ITestPStorageProvider> provider;
  EXPECT_TRUE(Failed(factory->CreateInstance(&locator, ITestPStorageProvider::IID, provider.receive_void())));
  EXPECT_FALSE(provider);
}

}  // namespace
