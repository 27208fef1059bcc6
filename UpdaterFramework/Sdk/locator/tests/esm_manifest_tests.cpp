/*
 * Tests how ParseEsmFile turns an ESM manifest into locator registrations and how it reports
 * failures. Each test writes manifest text into a fresh temporary file and parses it into a
 * TestLocator that already has the host services. It then checks the holders, factories or
 * interfaces on that locator, or the exception thrown. Failure<E> catches only the expected
 * exception kind and copies it out, so its message, code, source position and nested cause can be
 * checked after the parse. A last test compares GetStartDirectory with the folder of the running
 * program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "lp_vesk_tools/esmmisc.h"
#include "locator/host_services.h"
#include "locator/module_loading.h"
#include "test_components.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace {

using namespace yla;
using namespace locator_testing;
using yla_helpers::IServiceHolder;

// Module names relative to the test program's folder.
const char* const kHostModule = "../bin/lib/qr_service";
const char* const kMetaModule = "../bin/lib/pact_meta";

// Exception messages and directories are wide strings; converting them to multibyte lets them be
// compared with plain string literals.
std::string Narrow(const wstring_t& text) { return WideToMultibyte(text).c_str(); }

class ManifestTest : public ::testing::Test {
 protected:
  // Host services are registered before any manifest is parsed, so entries that name the host
  // module can be served.
  void SetUp() override {
    yla_helpers::RegisterHostServices(&locator);
    // The name must be a writable array because mkstemp overwrites the X's with a unique suffix
    // while creating the file; the descriptor is closed at once because Parse reopens the file by
    // path.
    char name[] = "/tmp/esm_test_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
  }
  void TearDown() override { std::remove(path.c_str()); }

  void Parse(const std::string& xml, bool depends = false) {
    // Truncating lets one test parse several manifests in turn at the same path; the temporary
    // stream is flushed and closed at the end of this statement, before ParseEsmFile reads the
    // file.
    std::ofstream(path, std::ios::trunc) << xml;
    yla_helpers::ParseEsmFile(&locator, MultibyteToWide(path.c_str()), depends);
  }

  // The exception that the manifest text makes ParseEsmFile throw.
  template <class E>
  std::unique_ptr<E> Failure(const std::string& xml) {
    try {
      Parse(xml);
    } catch (const E& e) {
      return std::make_unique<E>(e);
    }
    // Reached only when the parse finished without throwing; an exception of any other kind
    // propagates out of the test instead.
    ADD_FAILURE() << "no exception of the expected kind";
    return nullptr;
  }

  bool HasHolder(uint32_t key) {
    objptr_t<IServiceHolder> holder;
    return locator.GetServiceHolder(key, holder.receive()) == sOk;
  }

  TestLocator locator;
  std::string path;
};

// An XML storage factory of the framework library under a key of its own.
std::string Component(const std::string& attributes, const std::string& children = "") {
  return "<component " + attributes + ">" + children + "</component>";
}

TEST_F(ManifestTest, EntriesBecomeRegistrations) {
  const std::string module = std::string("module=\"") + kHostModule + "\" ";
  Parse("<esm>"
        "<other module=\"x\"/>"
        "<component module=\"mailer\"/>"
        "<component module=\"prremote\" clsid=\"nonsense\"/>" +
        Component(module + "clsid=\"0X624D978F\" service_key=\"0x4242\" trace_prefix=\"xs\" name=\"Xml\"",
                  "<interface iid=\"0x570372fa\"/><depends/>") +
        // 1216861173 is 0x4887d3f5, a class without a holder of its own so far.
        Component(module + "clsid=\"  1216861173\" service_key=\"0\" trace_prefix=\"tsc\"") +
        "</esm>");
  objptr_t<IXmlStorageFactory> xml;
  // An uppercase 0X prefix on the clsid is accepted, and the explicit service_key makes the new
  // holder reachable by that key.
  EXPECT_EQ(locator.GetInterface(IXmlStorageFactory::IID, 0x4242, xml.receive_void()), sOk);
  // With service_key 0 the class id becomes the key, and the leading spaces before the decimal
  // clsid are accepted.
  EXPECT_TRUE(HasHolder(0x4887d3f5));
  // Requests by interface id alone still reach the host registration made first.
  objptr_t<IXmlStorageFactory> first;
  ASSERT_EQ(locator.GetInterface(IXmlStorageFactory::IID, 0, first.receive_void()), sOk);
  // The host's own registration is a separate instance from the one made for the manifest entry.
  EXPECT_NE(first.get(), xml.get());
}

TEST_F(ManifestTest, EmptyManifestRegistersNothing) {
  // A manifest without component elements parses without error, whatever its root element is
  // called.
  EXPECT_NO_THROW(Parse("<root/>"));
  EXPECT_NO_THROW(Parse("<root><thing/></root>"));
}

TEST_F(ManifestTest, FileFailuresNameTheStepAndCode) {
  struct Case {
    std::string xml;
    result_t code;
  } cases[] = {{"", eFail}, {"<root><unclosed></root>", eMediaError}};
  for (const Case& c : cases) {
    auto e = Failure<SystemException>(c.xml);
    ASSERT_TRUE(e);
    EXPECT_EQ(Narrow(e->Message()), "ParseESM: Can't create XmlStorage");
    EXPECT_EQ(e->Code(), c.code);
    // File and line record where the exception was raised, so these two checks pin that step in
    // the esmmisc header.
    EXPECT_STREQ(e->File(), "include/lp_vesk_tools/esmmisc");
    EXPECT_EQ(e->Line(), 125);
  }
}

TEST_F(ManifestTest, MissingModuleOrClassIdStopsTheRead) {
  struct Case {
    std::string xml;
    std::string message;
  } cases[] = {
      {"<r>" + Component("clsid=\"1\"") + "</r>", "ParseESM error GetValueAs for: module"},
      {"<r>" + Component("module=\"m\" clsid=\"abc\"") + "</r>", "ParseESM error GetValueAs for: clsid"},
      {"<r>" + Component("module=\"m\"") + "</r>", "ParseESM error GetValueAs for: clsid"},
  };
  for (const Case& c : cases) {
    auto e = Failure<RuntimeError>(c.xml);
    ASSERT_TRUE(e);
    EXPECT_EQ(Narrow(e->Message()), c.message);
    EXPECT_EQ(e->Line(), 0);
    EXPECT_EQ(e->Nested(), nullptr);
  }
}

TEST_F(ManifestTest, EntryFailuresAreWrappedWithTheEntryName) {
  const std::string host = std::string("module=\"") + kHostModule + "\" clsid=\"0x624d978f\" service_key=\"0x77\"";
  struct Case {
    std::string entry;
    std::string message;
    std::string nested;
    result_t code;
  } cases[] = {
      {Component("module=\"nowhere\" clsid=\"5\" name=\"Ghost\""), "ParseESM error processing 'Ghost' from module nowhere",
       "ParseESM: yla_helpers::AddServices failed", eFail},
      {Component(std::string("module=\"") + kMetaModule + "\" clsid=\"0x2906bef0\" trace_prefix=\"meta\"",
                 "<interface iid=\"0xa53230cb\"/>"),
       std::string("ParseESM error processing '' from module ") + kMetaModule,
       "ParseESM: yla_helpers::AddServiceTracePrefix failed", eNotFound},
      {Component(host, "<interface/>"), std::string("ParseESM error processing '' from module ") + kHostModule,
       "ParseESM error GetValueAs for: iid", 0},
  };
  // Failures inside one entry come wrapped in a RuntimeError naming the entry's name attribute
  // (empty when absent) and its module, with the failing step nested: an unloadable module, a
  // trace prefix on an entry that gets no holder, and an interface element without an iid.
  for (const Case& c : cases) {
    auto e = Failure<RuntimeError>("<r>" + c.entry + "</r>");
    ASSERT_TRUE(e);
    EXPECT_EQ(Narrow(e->Message()), c.message);
    ASSERT_NE(e->Nested(), nullptr) << c.message;
    EXPECT_EQ(Narrow(e->Nested()->Message()), c.nested);
    // Only nested errors that carry a result code are compared; the GetValueAs case has no code to
    // check.
    if (auto* code = dynamic_cast<const ResultCodeException*>(e->Nested())) {
      EXPECT_EQ(code->Code(), c.code);
    }
  }
}

TEST_F(ManifestTest, DependsAreReadOnlyOnRequest) {
  const std::string entry =
      Component(std::string("module=\"") + kHostModule + "\" clsid=\"0x624d978f\" service_key=\"0x88\"",
                "<depends service_key=\"0x99\"/>");
  // With depends off, the depends element is not read at all.
  Parse("<r>" + entry + "</r>", false);
  EXPECT_TRUE(HasHolder(0x88));
  const std::string broken =
      Component(std::string("module=\"") + kHostModule + "\" clsid=\"0x624d978f\" service_key=\"0x89\"",
                "<depends/>");
  EXPECT_NO_THROW(Parse("<r>" + broken + "</r>", false));
  // The same entry with an empty depends element passes when depends are off, and throws only once
  // they are requested.
  EXPECT_THROW(Parse("<r>" + broken + "</r>", true), RuntimeError);
}

TEST_F(ManifestTest, MetaInfoProviderGoesToTheRegistry) {
  Parse("<r>" +
        Component(std::string("module=\"") + kMetaModule + "\" clsid=\"0x2906bef0\"", "<interface iid=\"0xa53230cb\"/>") +
        "</r>");
  // This entry is handed to the framework registry instead of getting a holder, yet its class
  // factory is still found under the class id.
  EXPECT_FALSE(HasHolder(0x2906bef0));
  objptr_t<IObjectFactory> factory;
  EXPECT_EQ(locator.GetClassFactory(0x2906bef0, factory.receive()), sOk);
}

TEST(StartDirectory, IsTheFolderOfTheProgram) {
  wstring_t dir;
  ASSERT_EQ(yla_helpers::GetStartDirectory(&dir), sOk);
  char exe[4096] = {0};
  // readlink does not null-terminate; the zeroed buffer and the size minus one keep a terminator
  // after the path.
  ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  std::string expected(exe);
  // Cutting at the last slash drops the program name, so /opt/app/tests becomes /opt/app.
  expected.resize(expected.rfind('/'));
  EXPECT_EQ(Narrow(dir), expected);
}

}  // namespace
