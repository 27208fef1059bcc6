#pragma once
// The JSON document: values in owned slots, a reader over memory or an IIO
// stream, and a writer with a configurable layout. The storage's text is what
// other components send and keep, so every byte the writer makes is fixed.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/allocator.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/storage/io.h"

namespace yla {
namespace json {

class JsonValue;
class JsonScalar;
class JsonArray;
class JsonObject;

// A place holding a value; null is the JSON null.
typedef JsonValue* JsonSlot;

// Text that allocates through a value's allocator (or the heap).
typedef string_t JsonText;

// Narrow text, not NUL-terminated.
struct TextRange {
  const char* begin;
  const char* end;
  uint32_t size() const { return static_cast<uint32_t>(end - begin); }
  static TextRange Of(const char* text);
};

struct JsonFormat {
  int32_t valueIndent;
  int32_t itemIndent;
  bool useArrow;
};

class JsonTextSink;

class JsonValue {
 public:
  // Frees the value (and its children) through its allocator.
  virtual void Destroy() = 0;
  virtual JsonScalar* AsScalar() { return nullptr; }
  virtual JsonArray* AsArray() { return nullptr; }
  virtual JsonObject* AsObject() { return nullptr; }
  virtual result_t AddChild(TextRange key, JsonSlot** out) = 0;
  virtual result_t RemoveChild(TextRange key) = 0;
  virtual result_t FindChild(TextRange key, JsonSlot** out) = 0;
  virtual result_t CountChildren(uint32_t* count, bool containers) = 0;
  // nameBuffer receives array names; name points into it or at the member key.
  virtual result_t GetChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name,
                              JsonSlot** out) = 0;
  virtual result_t WriteJson(JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format) = 0;

  IAllocator* allocator() const { return m_allocator; }

 protected:
  explicit JsonValue(IAllocator* allocator);
  virtual ~JsonValue();
  // Runs the destructor, frees the block and then drops the allocator.
  template <class T>
  static void DestroyValue(T* value);

  IAllocator* m_allocator;  // one reference, or null for the heap
};

class JsonScalar final : public JsonValue {
 public:
  static JsonScalar* Make(IAllocator* allocator);

  void Destroy() override;
  JsonScalar* AsScalar() override { return this; }
  result_t AddChild(TextRange key, JsonSlot** out) override;
  result_t RemoveChild(TextRange key) override;
  result_t FindChild(TextRange key, JsonSlot** out) override;
  result_t CountChildren(uint32_t* count, bool containers) override;
  result_t GetChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name,
                      JsonSlot** out) override;
  result_t WriteJson(JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format) override;

  JsonText text;
  bool isString = true;

 private:
  friend class JsonValue;
  explicit JsonScalar(IAllocator* allocator);
  ~JsonScalar() override = default;
};

class JsonArray final : public JsonValue {
 public:
  static JsonArray* Make(IAllocator* allocator);

  void Destroy() override;
  JsonArray* AsArray() override { return this; }
  result_t AddChild(TextRange key, JsonSlot** out) override;
  result_t RemoveChild(TextRange key) override;
  result_t FindChild(TextRange key, JsonSlot** out) override;
  result_t CountChildren(uint32_t* count, bool containers) override;
  result_t GetChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name,
                      JsonSlot** out) override;
  result_t WriteJson(JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format) override;

  // Appends an item with a null slot.
  JsonSlot* Append();
  uint32_t count() const { return m_count; }

 private:
  friend class JsonValue;
  struct Item {
    Item* next;
    JsonSlot slot;
  };
  explicit JsonArray(IAllocator* allocator);
  ~JsonArray() override;
  Item* ItemAt(uint32_t position) const;

  Item* m_first = nullptr;
  Item* m_last = nullptr;
  uint32_t m_count = 0;
};

class JsonObject final : public JsonValue {
 public:
  static JsonObject* Make(IAllocator* allocator);

  void Destroy() override;
  JsonObject* AsObject() override { return this; }
  result_t AddChild(TextRange key, JsonSlot** out) override;
  result_t RemoveChild(TextRange key) override;
  result_t FindChild(TextRange key, JsonSlot** out) override;
  result_t CountChildren(uint32_t* count, bool containers) override;
  result_t GetChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name,
                      JsonSlot** out) override;
  result_t WriteJson(JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format) override;

 private:
  friend class JsonValue;
  struct Member {
    Member* next;
    JsonText key;
    JsonSlot slot;
  };
  explicit JsonObject(IAllocator* allocator);
  ~JsonObject() override;

  Member* m_first = nullptr;
  Member* m_last = nullptr;
};

// Destroys the slot's value (if any) and leaves it null.
void ClearSlot(JsonSlot* slot);

// ---------------------------------------------------------------------------
// Reading

class JsonReader {
 public:
  virtual ~JsonReader() = default;
  virtual result_t ReadChar(char* out) = 0;
  virtual result_t PeekChar(char* out) = 0;
  virtual result_t SkipChars(const char* set, uint32_t setLength) = 0;
  // 0 when a stop character was found, 1 when the input ended first.
  virtual result_t ReadUntil(string_t* text, bool includeStop, const char* stopSet, uint32_t stopSetLength) = 0;
  virtual result_t Expect(const char* text, uint32_t length) = 0;
};

class JsonMemoryReader : public JsonReader {
 public:
  explicit JsonMemoryReader(TextRange text) : m_current(text.begin), m_end(text.end) {}
  result_t ReadChar(char* out) override;
  result_t PeekChar(char* out) override;
  result_t SkipChars(const char* set, uint32_t setLength) override;
  result_t ReadUntil(string_t* text, bool includeStop, const char* stopSet, uint32_t stopSetLength) override;
  result_t Expect(const char* text, uint32_t length) override;

  bool AtEnd() const { return m_current == m_end; }
  void Reset(const char* begin, const char* end) {
    m_current = begin;
    m_end = end;
  }

 private:
  friend class JsonStreamReader;
  const char* m_current;
  const char* m_end;
  bool m_backslash = false;  // the last character taken was an unescaped backslash
};

class JsonStreamReader : public JsonReader {
 public:
  explicit JsonStreamReader(IIO* stream);
  ~JsonStreamReader() override;
  result_t ReadChar(char* out) override;
  result_t PeekChar(char* out) override;
  result_t SkipChars(const char* set, uint32_t setLength) override;
  result_t ReadUntil(string_t* text, bool includeStop, const char* stopSet, uint32_t stopSetLength) override;
  result_t Expect(const char* text, uint32_t length) override;

 private:
  static constexpr uint32_t kBufferSize = 512;
  // Refills an empty buffer: 0 with data, 1 at the end of the input, or the read failure.
  result_t Fill();

  IIO* m_stream;
  char m_buffer[kBufferSize];
  JsonMemoryReader m_memory;
};

// Reads one value into the slot; depth 0 for the root.
result_t ParseJsonValue(JsonReader* reader, JsonSlot* out, IAllocator* allocator, uint16_t depth);
// Reads the rest of a string whose opening quote was read.
result_t ReadJsonString(JsonReader* reader, string_t* text);

// ---------------------------------------------------------------------------
// Writing

// Each operation returns the number of characters written.
class JsonTextSink {
 public:
  virtual ~JsonTextSink() = default;
  virtual uint32_t PutChar(char c) = 0;
  virtual uint32_t PutWideChar(char16_t c) = 0;
  virtual uint32_t PutChars(uint32_t count, char c) = 0;
  virtual uint32_t PutWideChars(uint32_t count, char16_t c) = 0;
  virtual uint32_t WriteText(const char* text, uint32_t length) = 0;
  virtual uint32_t WriteWideText(const char16_t* text, uint32_t length) = 0;

  bool ok = true;
};

class JsonStringSink final : public JsonTextSink {
 public:
  explicit JsonStringSink(string_t& target) : m_target(&target) {}
  uint32_t PutChar(char c) override;
  uint32_t PutWideChar(char16_t c) override;
  uint32_t PutChars(uint32_t count, char c) override;
  uint32_t PutWideChars(uint32_t count, char16_t c) override;
  uint32_t WriteText(const char* text, uint32_t length) override;
  uint32_t WriteWideText(const char16_t* text, uint32_t length) override;

 private:
  string_t* m_target;
};

result_t WriteJsonEscaped(TextRange text, JsonTextSink* sink);
// Writes a slot: null as null, else the value.
result_t WriteJsonSlot(JsonSlot slot, JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format);

}  // namespace json
}  // namespace yla
