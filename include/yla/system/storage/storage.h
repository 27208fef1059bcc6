#pragma once
// The tree storage interfaces: a tree of named nodes, each with an ordered list
// of named values and one unnamed value (the empty name).
#include <cstdint>

#include "yla/rtl/object/interfaces.h"

namespace yla {

// The typed value of the value model (yla/rtl/serialization).
struct variant_t;

// Optional text form of a value, passed by a caller or a field entry to the value
// operations of a storage. Not reference counted; the storage does not keep it.
struct ValueTextConverter {
  // Writes the text (NUL-terminated) and returns 0, or eBufferTooSmall with
  // *size set to the size it needs.
  virtual result_t ToText(const variant_t* value, char* buffer, uint32_t* size) = 0;
  virtual result_t FromText(const char* text, uint32_t length, variant_t* value) = 0;

 protected:
  ~ValueTextConverter() = default;
};

// Name buffers: a null buffer asks for length + 1 in *size; a short buffer gives
// eBufferTooSmall; otherwise the name is copied and *size becomes its length.
struct IStorage : IObject {
  static constexpr iid_t IID = 0xfcbede64;
  virtual result_t CreateNode(const char* name, IStorage** out) = 0;
  virtual result_t DeleteNode(const char* name) = 0;
  virtual result_t OpenNode(const char* name, IStorage** out) = 0;
  virtual result_t GetName(char* buffer, uint32_t* size) = 0;
  virtual result_t GetNodeCount(uint32_t* count) = 0;
  virtual result_t GetNodeName(uint32_t index, char* buffer, uint32_t* size) = 0;
  virtual result_t OpenNodeByIndex(uint32_t index, IStorage** out) = 0;
  virtual result_t GetValueCount(uint32_t* count) = 0;
  virtual result_t GetValueName(uint32_t index, char* buffer, uint32_t* size) = 0;
  // An empty variant removes the value.
  virtual result_t SetValue(const char* name, const variant_t* value, ValueTextConverter* converter) = 0;
  // Reads into the type the value already has (an empty value reads a wide string).
  virtual result_t GetValue(const char* name, variant_t* value, ValueTextConverter* converter) = 0;
  virtual result_t GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter* converter) = 0;
  virtual result_t Flush() = 0;

 protected:
  ~IStorage() = default;
};

// The host's persistent storage: IStorage under its own id.
struct IPersistentStorage : IStorage {
  static constexpr iid_t IID = 0x0eecd30a;

 protected:
  ~IPersistentStorage() = default;
};

// Where a node or value stood in the parsed text; lines and columns from 1.
struct IStoragePositionInfo : IObject {
  static constexpr iid_t IID = 0x840a08ea;
  virtual result_t GetNodePosition(int32_t* line, int32_t* column) = 0;
  virtual result_t GetValuePosition(const char* name, int32_t* line, int32_t* column) = 0;

 protected:
  ~IStoragePositionInfo() = default;
};

// Per-object flags of a storage (the XML storage's id).
struct IStorageFlags : IObject {
  static constexpr iid_t IID = 0x7ce0c413;
  virtual result_t GetFlags(uint32_t* flags) = 0;
  virtual result_t SetFlags(uint32_t flags) = 0;

 protected:
  ~IStorageFlags() = default;
};

// Same operations under the values-free adapter's id.
struct IValuesFreeStorageFlags : IStorageFlags {
  static constexpr iid_t IID = 0x730b16db;

 protected:
  ~IValuesFreeStorageFlags() = default;
};

// XML storage flags: bit 0 writes an unnamed value that needs escaping as CDATA.
constexpr uint32_t kXmlStorageCData = 0x1;
// Values-free adapter flags: bit 0 lets leaf children be nodes (no "empty" marker).
constexpr uint32_t kValuesFreeLeafNodes = 0x1;

}  // namespace yla
