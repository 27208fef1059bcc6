#pragma once
// Writes an index of format 1 through the host's XML storage, and builds the
// entries of a folder (for our index tool and for tests).
#include <string>
#include <vector>

#include "index/update_index.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace updater_module {

// What the root of an index says of it (see update_index.h); an empty path
// and a serial of 0 are left out.
struct IndexHeader {
  uint32_t format = kIndexFormat;
  std::string path;
  uint64_t serial = 0;
};

// The index text; false with `error` set when the storage refuses.
bool WriteIndex(yla::IXmlStorageFactory2* factory, const IndexHeader& header, const std::vector<IndexEntry>& entries,
                std::string* text, std::string* error);
inline bool WriteIndex(yla::IXmlStorageFactory2* factory, const std::vector<IndexEntry>& entries, std::string* text,
                       std::string* error, uint32_t format = kIndexFormat) {
  IndexHeader header;
  header.format = format;
  return WriteIndex(factory, header, entries, text, error);
}

// SHA-256 and size of a file, read in bounded pieces.
bool HashFile(const std::string& path, Sha256* digest, uint64_t* size, std::string* error);

}  // namespace updater_module
