#pragma once
// Writes an index of format 1 through the host's XML storage, and builds the
// entries of a folder (for our index tool and for tests).
#include <string>
#include <vector>

#include "index/update_index.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace updater_module {

// The index text; false with `error` set when the storage refuses.
bool WriteIndex(yla::IXmlStorageFactory2* factory, const std::vector<IndexEntry>& entries, std::string* text,
                std::string* error, uint32_t format = kIndexFormat);

// SHA-256 and size of a file, read in bounded pieces.
bool HashFile(const std::string& path, Sha256* digest, uint64_t* size, std::string* error);

}  // namespace updater_module
