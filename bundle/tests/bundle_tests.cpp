// The installed bundle: every manifest entry names a class its module makes,
// and the local update source holds every file its indexes list.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "index/index_signature.h"
#include "index/index_writer.h"
#include "index/update_index.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/objptr.h"

namespace {

namespace fs = std::filesystem;
// Directory of the installed bundle, fixed at build time by LARKSPAN_BUNDLE_DIR; every path below
// is relative to it.
const fs::path kBin = LARKSPAN_BUNDLE_DIR;

// Reads the whole file in binary mode, with its bytes unchanged.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Entry {
  std::string module;
  uint32_t clsid;
  std::vector<uint32_t> iids;
};

std::vector<Entry> ManifestEntries() {
  const std::string text = Read(kBin / "config.esm");
  std::vector<Entry> entries;
  // Each component tag needs module before clsid. The tag is either self-closing or has a body,
  // which is captured as group 4 up to the first closing tag.
  const std::regex component(R"re(<component\s+module="([^"]+)"\s+clsid="(0x[0-9a-fA-F]+)"[^>]*?(/>|>([\s\S]*?)</component>))re");
  const std::regex iid(R"re(<interface iid="(0x[0-9a-fA-F]+)"/>)re");
  for (std::sregex_iterator it(text.begin(), text.end(), component), end; it != end; ++it) {
    // stoul with base 16 accepts the 0x prefix that the regex keeps, so "0x1f" gives 31.
    Entry e{(*it)[1], static_cast<uint32_t>(std::stoul((*it)[2], nullptr, 16)), {}};
    // Empty for a self-closing component, which then lists no interfaces.
    const std::string body = (*it)[4];
    for (std::sregex_iterator i(body.begin(), body.end(), iid); i != end; ++i)
      e.iids.push_back(static_cast<uint32_t>(std::stoul((*i)[1], nullptr, 16)));
    entries.push_back(e);
  }
  return entries;
}

TEST(Bundle, EveryManifestClassIsMadeByItsModule) {
  const std::vector<Entry> entries = ManifestEntries();
  // Guards against the regex matching nothing, which would let the loop pass vacuously.
  ASSERT_GE(entries.size(), 15u);
  const std::set<std::string> ours = {"lib/updater", "lib/vesk_client", "lib/proxy_detector"};
  std::set<uint32_t> classes;
  for (const Entry& e : entries) {
    // Entries of these two modules are neither loaded nor counted among the classes.
    if (e.module == "mailer" || e.module == "prremote") continue;
    classes.insert(e.clsid);
    // Takes the last path segment: "lib/updater" gives "updater", hence lib/libupdater.so. A name
    // with no slash is kept whole, since npos + 1 wraps to 0.
    const std::string name = e.module.substr(e.module.rfind('/') + 1);
    ASSERT_TRUE(fs::exists(kBin / "lib" / ("lib" + name + ".so"))) << e.module;
    yla::testing::LoadedModule module;
    ASSERT_TRUE(module.Load("lib" + name + ".so")) << module.Error();
    yla::testing::TestServices services;
    yla::objptr_t<yla::IObjectFactory> factory;
    ASSERT_EQ(module.getFactory(&services.locator, e.clsid, factory.receive()), yla::sOk)
        << e.module << " " << std::hex << e.clsid;
    // Only the three modules in ours must also create an instance for every interface their entry
    // lists; the rest only need to hand out the factory.
    if (!ours.count(e.module)) continue;
    for (uint32_t iid : e.iids) {
      yla::objptr_t<yla::IObject> object;
      EXPECT_EQ(factory->CreateInstance(&services.locator, iid, object.receive_void()), yla::sOk)
          << e.module << " " << std::hex << e.clsid << " " << iid;
    }
  }
  // The classes that start-up needs.
  for (uint32_t needed : {0x5f91964eu, 0xb69c1344u, 0x6ff4cdcfu, 0xb231fc19u, 0x0f278645u, 0x363cdee0u, 0xd02d11a3u})
    EXPECT_TRUE(classes.count(needed)) << std::hex << needed;
}

TEST(Bundle, UpdateSourceHoldsEveryIndexedFileAndCatalogueTree) {
  const fs::path source = kBin / "update_source";
  const std::string catalogue = Read(kBin / "updater.xml");
  const std::regex tree(R"re(<tree>([^<]+)</tree>)re");
  // Two fixed indexes plus each tree the catalogue names, with duplicates dropped by the set.
  std::set<std::string> indexes = {"index/u0607g.xml", "index/u1313g.xml"};
  for (std::sregex_iterator it(catalogue.begin(), catalogue.end(), tree), end; it != end; ++it) indexes.insert((*it)[1]);
  // The demo source is signed by the key whose public half the bundle trusts.
  updater_module::TrustedKeys keys;
  std::string keysError;
  ASSERT_TRUE(updater_module::LoadTrustedKeys((kBin / "trusted_keys.pem").string(), &keys, &keysError)) << keysError;
  ASSERT_EQ(keys.Count(), 1u);
  for (const std::string& index : indexes) {
    updater_module::UpdateIndex parsed;
    ASSERT_TRUE(fs::exists(source / index)) << index;
    const std::string text = Read(source / index);
    // Each index is checked against its detached signature, stored at the same path with .sig
    // added.
    EXPECT_TRUE(keys.Verifies(text, Read(source / (index + ".sig")))) << index;
    const auto r = updater_module::ParseIndex(text, &parsed);
    ASSERT_EQ(r.status, updater_module::IndexStatus::kOk) << index << ": " << r.error;
    EXPECT_FALSE(parsed.Empty()) << index;
    // Every listed file must exist under the source with the size and SHA-256 digest that the
    // index records.
    for (const auto& f : parsed.Entries()) {
      updater_module::Sha256 digest;
      uint64_t size = 0;
      std::string error;
      ASSERT_TRUE(updater_module::HashFile((source / f.path).string(), &digest, &size, &error)) << error;
      EXPECT_EQ(size, f.size) << f.path;
      EXPECT_EQ(digest, f.sha256) << f.path;
    }
  }
}

}  // namespace
