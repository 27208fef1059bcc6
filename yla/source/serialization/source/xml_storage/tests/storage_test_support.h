/*
 * Gives storage tests a fixture that builds both XML storage factories over fake services, plus
 * helpers. The helpers convert between ASCII and wide text, build variants, and read values and
 * names back as std::string. SetUp makes each factory through its class factory and
 * CreateInstance. FromText, OverText and Parsed then create storages. Printed flushes a storage
 * and returns the string_t that was handed to OverText or Parsed.
 */
#pragma once
// Shared set-up of the storage tests: factories over fake services and small
// helpers for values and printed text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/storage/storage.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace yla {
namespace testing {

// Widens one byte at a time, so it is exact only for ASCII: a byte of 0x80 or more becomes the
// code unit with the same number.
inline wstring_t W(const std::string& ascii) {
  wstring_t out;
  for (unsigned char c : ascii) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Keeps only the low byte of each code unit, so a unit above 0xFF loses its high bits; for example
// 0x141 becomes 0x41.
inline std::string Narrow(const wstring_t& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

inline variant_t I32(int32_t value) {
  variant_t v;
  VariantAssignTyped(&v, &value, vt::kI32);
  return v;
}

inline variant_t WStr(const std::string& ascii) {
  variant_t v;
  VariantAssignWideString(&v, W(ascii));
  return v;
}

// The value as text (read into a wide string), or the failure as "!<code>".
inline std::string Read(IStorage* node, const char* name) {
  variant_t v;
  result_t r = node->GetValue(name, &v, nullptr);
  // A failure becomes "!" followed by the code as an unsigned decimal, so tests can compare it as
  // text.
  if (Failed(r)) return "!" + std::to_string(static_cast<uint32_t>(r));
  return Narrow(v.wstr());
}

// The names a node reports through a count and a name-by-index operation, in order.
inline std::vector<std::string> NamesOf(IStorage* node, result_t (IStorage::*countOf)(uint32_t*),
                                        result_t (IStorage::*nameAt)(uint32_t, char*, uint32_t*)) {
  std::vector<std::string> names;
  // count starts at 0, so a count call that fails without writing it gives an empty list.
  uint32_t count = 0;
  EXPECT_EQ(sOk, (node->*countOf)(&count));
  for (uint32_t i = 0; i < count; ++i) {
    char name[64];
    // size goes in as the buffer's capacity, and the size that comes back is used as the name's
    // length, so the name need not end in a terminator.
    uint32_t size = sizeof name;
    EXPECT_EQ(sOk, (node->*nameAt)(i, name, &size));
    names.emplace_back(name, size);
  }
  return names;
}

inline std::vector<std::string> ValueNames(IStorage* node) {
  return NamesOf(node, &IStorage::GetValueCount, &IStorage::GetValueName);
}

inline std::vector<std::string> NodeNames(IStorage* node) {
  return NamesOf(node, &IStorage::GetNodeCount, &IStorage::GetNodeName);
}

inline std::string NameOf(IStorage* node) {
  char buffer[128];
  uint32_t size = sizeof buffer;
  // A failing GetName gives "!", which no real name would match in a test.
  if (Failed(node->GetName(buffer, &size))) return "!";
  return std::string(buffer, size);
}

class StorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objptr_t<IObjectFactory> factory;
    // One factory holder serves both class factories in turn. Each ASSERT stops SetUp at the first
    // failure and leaves the later interfaces null.
    ASSERT_EQ(sOk, MakeXmlStorageFactoryClass(&services.locator, factory.receive()));
    ASSERT_EQ(sOk, factory->CreateInstance(&services.locator, IXmlStorageFactory::IID, factory1.receive_void()));
    ASSERT_EQ(sOk, MakeXmlStorageFactory2Class(&services.locator, factory.receive()));
    ASSERT_EQ(sOk, factory->CreateInstance(&services.locator, IXmlStorageFactory2::IID, factory2.receive_void()));
  }

  objptr_t<IStorage> FromText(const std::string& text) {
    objptr_t<IStorage> storage;
    EXPECT_EQ(sOk, factory1->CreateXmlStorageFromText(text.c_str(), storage.receive()));
    return storage;
  }

  // A writable storage whose Flush prints into `printed`.
  objptr_t<IStorage> OverText(string_t& printed, const char* root = "root") {
    objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(printed));
    objptr_t<IStorage> storage;
    // The storage starts empty under the given root name and prints into printed when flushed.
    EXPECT_EQ(sOk, factory2->CreateEmptyXmlStorage(io.get(), string_t(root), storage.receive()));
    return storage;
  }

  // A writable copy of a parsed text that prints into `printed`.
  objptr_t<IStorage> Parsed(string_t& printed, const std::string& text) {
    // printed first holds text, so the storage parses from the same buffer it will later print
    // into.
    printed.assign(text.data(), static_cast<uint32_t>(text.size()));
    objptr_t<IIO> io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(printed));
    objptr_t<IStorage> storage;
    // readOnly is false so that the parsed copy can be changed and flushed.
    EXPECT_EQ(sOk, factory1->CreateXmlStorageFromStream(io.get(), false, storage.receive()));
    return storage;
  }

  static std::string Printed(IStorage* storage, const string_t& printed) {
    // printed holds the written text only after Flush succeeds.
    EXPECT_EQ(sOk, storage->Flush());
    return std::string(printed.data(), printed.size());
  }

  TestServices services;
  objptr_t<IXmlStorageFactory> factory1;
  objptr_t<IXmlStorageFactory2> factory2;
};

}  // namespace testing
}  // namespace yla
