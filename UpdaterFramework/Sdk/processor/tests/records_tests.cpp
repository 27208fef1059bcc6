/*
 * Checks the updater's settings records and serialization descriptors. It covers the defaults that
 * a fresh UpdaterSettings carries, how UniversalUpdateSettings copies its optional nested settings
 * and its filter objects, and the field layout that the FileInfo and UpdateInfo descriptors
 * publish. The copy tests compare pointers to show that the copies are deep, and a counting
 * allocator shows that every clone made through a descriptor is freed. The descriptor tests walk
 * each field's name, type and offset, and the vector helper that reaches the files list.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "outside/updater/updater_records.h"
#include "testing/fake_services.h"

namespace {

using updater::UniversalUpdateSettings;
using updater::UpdaterSettings;

TEST(UpdaterSettingsTest, FreshSettingsCarryTheHostDefaults) {
  const UpdaterSettings s;
  ASSERT_EQ(s.sources.size(), 1u);
  EXPECT_EQ(s.sources[0].kind, 2u);
  EXPECT_TRUE(s.sources[0].address.empty());
  EXPECT_TRUE(s.sources[0].diffsFolder.empty());
  EXPECT_FALSE(s.sources[0].useProxy);
  EXPECT_EQ(s.modeValue, 0u);
  EXPECT_EQ(s.connectionTimeout, 0u);
  // The folders are kept as written, with %-marked names; the temp folder is built on the data
  // folder's name.
  EXPECT_EQ(s.baseFolder.view(), u"%BaseFolder%");
  EXPECT_EQ(s.dataFolder.view(), u"%DataFolder%");
  EXPECT_EQ(s.tempFolder.view(), u"%DataFolder%/temp/");
  EXPECT_TRUE(s.backupFolder.empty());
  EXPECT_EQ(s.primaryIndexPath.view(), u"index/u0607g.xml");
  EXPECT_EQ(s.updaterConfigPath.view(), u"bases/upd/updcfg.xml");
  EXPECT_FALSE(s.extraFlag);
}

// Settings that differ only in their backup folder, so the test can tell which side's settings
// survive the assignment.
UpdaterSettings Marked(const char16_t* folder) {
  UpdaterSettings s;
  s.backupFolder = folder;
  return s;
}

// Presence of the nested settings on each side decides construct, assign or destroy.
TEST(UniversalUpdateSettingsTest, AssignmentFollowsThePresenceOfBothSides) {
  struct Case {
    bool sourceHas;
    bool targetHas;
  };
  // All four combinations: both sides present, source only, target only and neither.
  for (const Case c : {Case{true, true}, Case{true, false}, Case{false, true}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message() << c.sourceHas << c.targetHas);
    UniversalUpdateSettings source;
    if (c.sourceHas) source.SetUpdaterSettings(Marked(u"source"));
    UniversalUpdateSettings target;
    if (c.targetHas) target.SetUpdaterSettings(Marked(u"target"));
    target = source;
    EXPECT_EQ(target.hasUpdaterSettings, c.sourceHas);
    if (c.sourceHas) {
      ASSERT_NE(target.updaterSettings(), nullptr);
      EXPECT_EQ(target.updaterSettings()->backupFolder.view(), u"source");
      // Deep: the copy does not share the source's text.
      EXPECT_NE(target.updaterSettings()->backupFolder.data(), source.updaterSettings()->backupFolder.data());
    } else {
      EXPECT_EQ(target.updaterSettings(), nullptr);
    }
  }
}

TEST(UniversalUpdateSettingsTest, CopyClonesFilterObjectsThroughTheirDescriptor) {
  yla::testing::CountingAllocator allocator;
  // A descriptor with no fields and only the ops is enough for cloning the filter.
  static const yla::SerObjDescriptorImpl<updater::ApplicationFilter> ops;
  static const yla::SerFieldDescriptor fields[] = {yla::SerFieldEnd()};
  static const yla::SerObjDescriptor descriptor{updater::kApplicationFilterId, "ApplicationFilter",
                                                sizeof(updater::ApplicationFilter), fields, &ops};
  {
    UniversalUpdateSettings source;
    updater::ApplicationFilter record;
    record.filterText = u"App=LPX";
    updater::UpdateFilterEntry entry;
    entry.name = u"index/u0607g.xml";
    // The filter is created through the ops with the counting allocator, and the anyptr_t holds
    // the object, its descriptor and its allocator together.
    entry.filter = yla::anyptr_t(ops.Create(&record, &allocator), &descriptor, &allocator);
    source.filters.push_back(entry);

    const UniversalUpdateSettings copy(source);
    ASSERT_EQ(copy.filters.size(), 1u);
    ASSERT_NE(copy.filters[0].filter.object, source.filters[0].filter.object);
    EXPECT_EQ(static_cast<updater::ApplicationFilter*>(copy.filters[0].filter.object)->filterText.view(), u"App=LPX");
  }
  // Once the block ends, both the original and the clone have been released, so the allocation and
  // free counts match.
  EXPECT_EQ(allocator.allocs.load(), allocator.frees.load());

  // A held object without an allocator cannot be cloned.
  updater::ApplicationFilter record;
  updater::UpdateFilterEntry entry;
  entry.filter.object = &record;
  entry.filter.descriptor = &descriptor;
  EXPECT_THROW(updater::UpdateFilterEntry{entry}, std::bad_alloc);
  // Cleared before the entry goes out of scope, so it no longer points at the stack record.
  entry.filter.object = nullptr;
}

TEST(UpdateInfoDescriptorTest, FieldsNameTheRecordLayout) {
  struct Expected {
    const char* name;
    uint32_t type;
    uint32_t offset;
  };
  // Expected fields in descriptor order; the offsets come from offsetof, so they follow the
  // struct's real layout.
  const Expected fileInfo[] = {
      {"filename", 64, offsetof(updater::FileInfo, filename)},
      {"path", 64, offsetof(updater::FileInfo, path)},
      {"status", 18, offsetof(updater::FileInfo, status)},
      {"apply_reaction", 64, offsetof(updater::FileInfo, apply_reaction)},
      {"apply_period", 39, offsetof(updater::FileInfo, apply_period)},
      {"file_type", 18, offsetof(updater::FileInfo, file_type)},
      {"fix_name", 64, offsetof(updater::FileInfo, fix_name)},
  };
  const yla::SerObjDescriptor& d = updater::kFileInfoDescriptor;
  EXPECT_EQ(d.SerializationId, 0x224bc44fu);
  EXPECT_STREQ(d.name, "FileInfo");
  EXPECT_EQ(d.size, sizeof(updater::FileInfo));
  for (size_t i = 0; i < std::size(fileInfo); ++i) {
    EXPECT_STREQ(d.fields[i].name, fileInfo[i].name);
    EXPECT_EQ(d.fields[i].type, fileInfo[i].type);
    EXPECT_EQ(d.fields[i].offset, fileInfo[i].offset);
  }
  // An end marker follows the seventh field.
  EXPECT_TRUE(d.fields[std::size(fileInfo)].IsEnd());

  const yla::SerObjDescriptor& u = updater::kUpdateInfoDescriptor;
  EXPECT_EQ(u.SerializationId, 0x996cd465u);
  EXPECT_STREQ(u.name, "UpdateInfo");
  // The files field's type is FileInfo's serialization id, which ties the vector to its item
  // descriptor.
  EXPECT_EQ(u.fields[0].type, 0x224bc44fu);
  EXPECT_EQ(u.fields[0].flags, 0x12000u);
  EXPECT_STREQ(u.fields[1].name, "component");
  EXPECT_STREQ(u.fields[2].name, "release_date");
  EXPECT_TRUE(u.fields[3].IsEnd());
}

TEST(UpdateInfoDescriptorTest, FilesHelperReachesItemsAndRefusesBadIndexes) {
  // The vector helper of the files field, through which serializers size the list and reach its
  // items.
  const yla::SerVectorHelper* helper = updater::kUpdateInfoDescriptor.fields[0].VectorHelper();
  ASSERT_NE(helper, nullptr);
  updater::UpdateInfo info;
  ASSERT_EQ(helper->Resize(&info.files, 2), yla::sOk);
  uint32_t count = 0;
  ASSERT_EQ(helper->GetSize(&info.files, &count), yla::sOk);
  EXPECT_EQ(count, 2u);
  void* item = nullptr;
  EXPECT_EQ(helper->GetItem(&info.files, 1, &item), yla::sOk);
  EXPECT_EQ(item, &info.files[1]);
  // Index 2 in a two-item list and a null vector are both refused.
  EXPECT_EQ(helper->GetItem(&info.files, 2, &item), yla::eInvalidArgument);
  EXPECT_EQ(helper->GetItem(nullptr, 0, &item), yla::eInvalidArgument);
  const yla::SerObjDescriptor* itemDescriptor = nullptr;
  EXPECT_EQ(helper->GetItemDescriptor(&itemDescriptor), yla::sOk);
  EXPECT_EQ(itemDescriptor, &updater::kFileInfoDescriptor);
  uint32_t size = 0;
  EXPECT_EQ(helper->GetItemSize(&size), yla::sOk);
  EXPECT_EQ(size, sizeof(updater::FileInfo));

  // Construct through the descriptor: empty texts, zero numbers.
  alignas(updater::FileInfo) unsigned char place[sizeof(updater::FileInfo)];
  updater::kFileInfoDescriptor.helper->Construct(place, nullptr);
  auto* file = reinterpret_cast<updater::FileInfo*>(place);
  EXPECT_TRUE(file->filename.empty());
  EXPECT_EQ(file->status, 0);
  EXPECT_EQ(file->apply_period, 0u);
  updater::kFileInfoDescriptor.helper->Destroy(place);
}

}  // namespace
