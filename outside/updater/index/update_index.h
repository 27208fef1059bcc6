#pragma once
// The update index of format 1, read with the host's XML storage:
//
//   <index format="1">
//     <file path="bases/av/av-001.dat" size="4096" sha256="...64 hex..."
//           comp="AVS;CORE" lang="de" kind="diff"/>
//   </index>
//
// Required per file: path (relative to the source root), size (at most 4 GiB),
// sha256 and comp (a ';' list). Optional: lang (';' list, empty: neutral),
// kind ("file", "diff" or "patch"; "file" when absent), app and appver (the
// application and its version mask), ver (the file's version) and target
// (';' list of numbers and ranges "a-b"). Unknown attributes and elements are
// ignored. An index above 64 MiB or 10^6 entries, a bad or duplicate path or
// a malformed value makes it invalid; a format above 1 is not read.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace updater_module {

constexpr uint64_t kMaxIndexBytes = 64ull << 20;
constexpr uint32_t kMaxIndexEntries = 1000000;
constexpr uint64_t kMaxIndexedFileSize = 4ull << 30;
constexpr uint32_t kIndexFormat = 1;

typedef std::array<uint8_t, 32> Sha256;

enum class EntryKind { kFile, kDiff, kPatch };

struct IndexEntry {
  std::string path;
  uint64_t size = 0;
  Sha256 sha256{};
  std::vector<std::string> components;
  std::vector<std::string> languages;  // empty: neutral
  EntryKind kind = EntryKind::kFile;
  std::string app;
  std::string appVersion;
  std::string version;
  std::vector<std::pair<uint32_t, uint32_t>> targets;  // inclusive ranges; empty: every target
};

struct UpdateIndex {
  uint32_t format = 0;
  std::vector<IndexEntry> entries;
};

enum class IndexStatus { kOk, kInvalid, kNewFormat, kNoParser };

struct IndexParseResult {
  IndexStatus status = IndexStatus::kOk;
  std::string error;  // for the journal
  uint32_t format = 0;
};

// The host's XML storage factory, as a service of the locator or straight
// from its class factories; null when neither has it.
yla::objptr_t<yla::IXmlStorageFactory2> XmlStorageFactoryOf(yla::IServiceLocator* locator);

// Reads the entries in one pass: each child is taken from the front of the
// document and then deleted, so the cost stays linear in the number of
// entries whatever indexed access costs the storage.
IndexParseResult ParseIndex(yla::IXmlStorageFactory2* factory, const std::string& text, UpdateIndex* index);

// The items of a ';' list, empty items dropped (components, languages).
std::vector<std::string> SplitList(const std::string& text);

// Lower-case hex of a digest, and back (false unless 64 hex digits).
std::string HexOf(const Sha256& digest);
bool Sha256FromHex(const std::string& hex, Sha256* digest);

}  // namespace updater_module
