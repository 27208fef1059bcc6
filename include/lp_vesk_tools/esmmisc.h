#pragma once
// The component manifest "config.esm": each "component" element becomes a
// registration in the host's locator.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/storage/storage.h"

namespace yla_helpers {

// Folder of the running executable (without trailing "/", except for "/").
yla::result_t GetStartDirectory(yla::wstring_t* out);

// Reads the manifest; every failure is thrown (SystemException or RuntimeError).
void ParseEsmFile(yla::IServiceLocator* locator, const yla::wstring_t& path, bool readDepends);
void ParseESM(yla::IServiceLocator* locator, yla::IStorage* component, bool readDepends);
uint32_t GetValueAs(yla::IStorage* node, const char* name);
yla::string_t ReadNodeName(yla::IStorage* node);

yla::result_t AddServiceDepends(yla::IServiceLocator* locator, uint32_t key, const yla::vector_t<uint32_t>& keys);
yla::result_t AddServiceTracePrefix(yla::IServiceLocator* locator, uint32_t key, const yla::string_t& prefix);
yla::result_t RegisterMetaInfoProviderClass(yla::IServiceLocator* locator, uint32_t clsid);
yla::result_t RegisterPSFactoryProviderClass(yla::IServiceLocator* locator, uint32_t clsid);

}  // namespace yla_helpers
