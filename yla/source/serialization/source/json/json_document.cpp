/*
 * Builds, parses and writes a tree of JSON values: scalars, arrays and objects, each placed in
 * memory from an IAllocator that it holds a reference to. A parent owns each child through a
 * JsonSlot pointer, where a null slot stands for JSON null, and ClearSlot tears a subtree down
 * through Destroy. ParseJsonValue picks the kind of value from its first non-blank character and
 * reads through the JsonReader interface, either from memory or from an IIO stream refilled one
 * buffer at a time. WriteJsonSlot walks the tree into a JsonTextSink, whose ok flag records any
 * short write, with the layout taken from JsonFormat. Arrays and objects keep children in
 * insertion order, and objects accept duplicate keys.
 */
#include "json_document.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "yla/rtl/format/format.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {
namespace json {

namespace {

// Lengths are passed separately, so the terminating NUL is never part of a set.
constexpr char kWhitespace[] = " \r\n\t";
constexpr uint32_t kWhitespaceLength = 4;
// These characters end a bare token such as a number, true or null; a ':' does not, so it becomes
// part of the token.
constexpr char kTokenStops[] = " \r\n\t{}[],\"";
constexpr uint32_t kTokenStopsLength = 10;
// Depth grows by 2 per nesting level, and a value is rejected when depth + 1 exceeds this.
// Starting from 0, values at depths 0 to 2998 are accepted, which allows 1500 levels.
constexpr uint16_t kMaxDepth = 3000;

bool InSet(char c, const char* set, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i)
    if (set[i] == c) return true;
  return false;
}

// A key of digits: one or more of '0'..'9', read into 32 bits without an overflow check.
bool ParseDigitsKey(TextRange key, uint32_t* value) {
  if (key.begin == key.end) return false;
  uint32_t v = 0;
  for (const char* p = key.begin; p != key.end; ++p) {
    if (*p < '0' || *p > '9') return false;
    // For example, "03" gives 3; only digits are accepted, so a sign or a blank fails.
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  *value = v;
  return true;
}

// An array position: the empty key is position 0.
result_t ArrayPosition(TextRange key, uint32_t* position) {
  // Find and remove treat the empty key as position 0, but JsonArray::AddChild calls
  // ParseDigitsKey directly, so an empty key is rejected there.
  if (key.begin == key.end) {
    *position = 0;
    return sOk;
  }
  return ParseDigitsKey(key, position) ? sOk : eInvalidArgument;
}

// A null slot counts as a container, not a scalar, when children are counted or picked by kind.
bool IsContainerSlot(JsonSlot slot) { return !slot || !slot->AsScalar(); }

// Sink calls that clear the ok flag on a short write.
void Put(JsonTextSink* sink, char c) {
  // These helpers only ever clear ok, so after one short write the flag stays false for the rest
  // of the output.
  if (sink->PutChar(c) != 1) sink->ok = false;
}
void PutN(JsonTextSink* sink, uint32_t count, char c) {
  if (sink->PutChars(count, c) != count) sink->ok = false;
}
void Write(JsonTextSink* sink, const char* text, uint32_t length) {
  if (sink->WriteText(text, length) != length) sink->ok = false;
}

// A failure passed in from a child wins; otherwise a short write on the sink is reported as
// eOutOfMemory.
result_t SinkResult(JsonTextSink* sink, result_t firstFailure) {
  if (Failed(firstFailure)) return firstFailure;
  return sink->ok ? sOk : eOutOfMemory;
}

// Bracket, children and closing bracket shared by arrays and objects.
template <class WriteChild>
result_t WriteContainer(JsonTextSink* sink, char open, char close, bool hasChildren, bool breakFirst, int32_t indent,
                        const JsonFormat* format, WriteChild&& writeChildren) {
  // With valueIndent >= 0 the container is multi-line: [1,2] at indent 0 with itemIndent 2 becomes
  // "[\n  1,\n  2\n]". Otherwise it stays on one line: "[ 1, 2 ]" when itemIndent >= 0, and
  // "[1,2]" when itemIndent is below 0.
  const int32_t valueIndent = format->valueIndent;
  const int32_t itemIndent = format->itemIndent;
  const int32_t childIndent = itemIndent >= 0 ? indent + itemIndent : indent;

  if (valueIndent >= 0) {
    // breakFirst is set for an object member's value after the first, so a nested container starts
    // on its own line at its indent.
    if (breakFirst) {
      Put(sink, '\n');
      if (indent > 0) PutN(sink, static_cast<uint32_t>(indent), ' ');
    }
    Put(sink, open);
    Put(sink, '\n');
  } else {
    Put(sink, open);
    if (itemIndent >= 0) Put(sink, ' ');
  }
  result_t failure = sOk;
  if (hasChildren) {
    // Only the first child is indented here; each later one gets its indent from WriteSeparator.
    if (childIndent > 0) PutN(sink, static_cast<uint32_t>(childIndent), ' ');
    failure = writeChildren(childIndent);
  }
  if (valueIndent >= 0) {
    Put(sink, '\n');
    if (indent > 0) PutN(sink, static_cast<uint32_t>(indent), ' ');
  } else if (itemIndent >= 0) {
    Put(sink, ' ');
  }
  Put(sink, close);
  return SinkResult(sink, failure);
}

// After the comma comes a newline and childIndent spaces when childIndent > 0, otherwise one space
// when itemIndent >= 0, otherwise nothing.
void WriteSeparator(JsonTextSink* sink, int32_t childIndent, const JsonFormat* format) {
  Put(sink, ',');
  if (childIndent > 0) {
    Put(sink, '\n');
    PutN(sink, static_cast<uint32_t>(childIndent), ' ');
  } else if (format->itemIndent >= 0) {
    Put(sink, ' ');
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes escapes in place from `start` up to the closing quote, which is the
// last character; the text ends up holding the decoded bytes only.
result_t DecodeString(string_t* text, uint32_t start) {
  char* data = text->data();
  const char* in = data + start;
  // Precondition: the text is non-empty and its last character is the closing quote left by
  // ReadUntil.
  const char* quote = data + text->size() - 1;
  char* out = data + start;
  while (in < quote) {
    char c = *in++;
    if (c != '\\') {
      *out++ = c;
      continue;
    }
    // A backslash with nothing after it before the closing quote is rejected.
    if (in >= quote) return eMediaError;
    char e = *in++;
    switch (e) {
      case '"': *out++ = '"'; break;
      case '\\': *out++ = '\\'; break;
      case '/': *out++ = '/'; break;
      case 'b': *out++ = '\x08'; break;
      case 'f': *out++ = '\x0C'; break;
      case 'n': *out++ = '\x0A'; break;
      case 'r': *out++ = '\x0D'; break;
      case 't': *out++ = '\x09'; break;
      case 'u': {
        // Four hex digits must come before the quote; for example, "00e9" gives code 0xE9, and any
        // non-hex digit is an error.
        if (quote - in < 4) return eUnexpected;
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
          int h = HexValue(in[i]);
          if (h < 0) return eUnexpected;
          code = (code << 4) | static_cast<uint32_t>(h);
        }
        in += 4;
        // Each escape on its own: a surrogate stays a 3-byte sequence.
        out = EncodeUtf8(code, out);
        break;
      }
      // Any other escape letter, such as x, is rejected.
      default:
        return eMediaError;
    }
  }
  // Cutting to the written length drops the closing quote and the bytes freed by shrinking
  // escapes.
  text->resize(static_cast<uint32_t>(out - data));
  return sOk;
}

// Called after the '{' is consumed. Because a comma followed by '}' loops back to the '}' check,
// {"a":1,} is accepted. The key buffer is reused for every member.
result_t ParseObject(JsonReader* reader, JsonObject* object, IAllocator* allocator, uint16_t depth) {
  string_t key;
  for (;;) {
    reader->SkipChars(kWhitespace, kWhitespaceLength);
    char c;
    result_t r = reader->ReadChar(&c);
    if (Failed(r)) return r;
    if (c == '}') return sOk;
    if (c != '"') return eMediaError;
    r = ReadJsonString(reader, &key);
    if (Failed(r)) return r;
    reader->SkipChars(kWhitespace, kWhitespaceLength);
    r = reader->Expect(":", 1);
    if (Failed(r)) return r;
    reader->SkipChars(kWhitespace, kWhitespaceLength);
    JsonSlot* slot = nullptr;
    // Duplicate keys are not checked, so a repeated key adds a second member. The slot exists
    // before its value is parsed, so a partial value that fails stays owned by the object and is
    // freed with it.
    r = object->AddChild(TextRange{key.begin(), key.end()}, &slot);
    if (Failed(r)) return r;
    // ParseJsonValue has already skipped whitespace after the value, so the next character read is
    // the delimiter.
    r = ParseJsonValue(reader, slot, allocator, static_cast<uint16_t>(depth + 2));
    if (Failed(r)) return r;
    r = reader->ReadChar(&c);
    if (Failed(r)) return r;
    if (c == '}') return sOk;
    if (c != ',') return eMediaError;
  }
}

result_t ParseArray(JsonReader* reader, JsonArray* array, IAllocator* allocator, uint16_t depth) {
  for (;;) {
    reader->SkipChars(kWhitespace, kWhitespaceLength);
    char c;
    // Peeking rather than reading leaves the value's first character for ParseValueBody; this is
    // how [] and a trailing comma before ']' are accepted.
    result_t r = reader->PeekChar(&c);
    if (Failed(r)) return r;
    if (c != ']') {
      // Append links an empty slot first, so a value that fails to parse is still freed with the
      // array.
      r = ParseJsonValue(reader, array->Append(), allocator, static_cast<uint16_t>(depth + 2));
      if (Failed(r)) return r;
    }
    r = reader->ReadChar(&c);
    if (Failed(r)) return r;
    if (c == ']') return sOk;
    if (c != ',') return eMediaError;
  }
}

result_t ParseValueBody(JsonReader* reader, JsonSlot* out, IAllocator* allocator, uint16_t depth) {
  reader->SkipChars(kWhitespace, kWhitespaceLength);
  char c;
  result_t r = reader->ReadChar(&c);
  if (Failed(r)) return r;
  // Delimiters cannot begin a value, so [,] or {"a":} fail here.
  switch (c) {
    case ',':
    case ':':
    case '=':
    case '>':
    case ']':
    case '}':
      return eMediaError;
    case '"': {
      JsonScalar* scalar = JsonScalar::Make(allocator);
      *out = scalar;
      return ReadJsonString(reader, &scalar->text);
    }
    case '{': {
      JsonObject* object = JsonObject::Make(allocator);
      *out = object;
      return ParseObject(reader, object, allocator, depth);
    }
    case '[': {
      JsonArray* array = JsonArray::Make(allocator);
      *out = array;
      return ParseArray(reader, array, allocator, depth);
    }
    default: {
      string_t token;
      // The first character has already been consumed, so it starts the token.
      token.push_back(c);
      // A token that runs to the end of input returns sFalse, which is not a failure, so it is
      // still accepted.
      r = reader->ReadUntil(&token, false, kTokenStops, kTokenStopsLength);
      if (Failed(r)) return r;
      if (token.size() == 4 && std::memcmp(token.data(), "null", 4) == 0) {
        *out = nullptr;
        return sOk;
      }
      // Tokens are not checked: "12", "true" and "abc" are all stored verbatim with isString
      // false, and only "null" becomes an empty slot.
      JsonScalar* scalar = JsonScalar::Make(allocator);
      *out = scalar;
      scalar->isString = false;
      scalar->text.assign(token.data(), token.size());
      return sOk;
    }
  }
}

}  // namespace

// The text must be NUL-terminated; the range excludes the terminator.
TextRange TextRange::Of(const char* text) { return TextRange{text, text + std::strlen(text)}; }

// ---------------------------------------------------------------------------
// Values

JsonValue::JsonValue(IAllocator* allocator) : m_allocator(allocator) {
  // The reference taken here is released in DestroyValue; a null allocator is allowed.
  if (m_allocator) m_allocator->AddRef();
}

JsonValue::~JsonValue() = default;

template <class T>
void JsonValue::DestroyValue(T* value) {
  // The allocator is read before the destructor ends the object's life. The memory is freed before
  // the reference is released, so the allocator stays alive while it frees.
  IAllocator* allocator = value->m_allocator;
  value->~T();
  AllocatorFree(allocator, value);
  if (allocator) allocator->Release();
}

// Destroying the value frees its whole subtree; nulling the slot leaves it holding JSON null
// instead of a dangling pointer.
void ClearSlot(JsonSlot* slot) {
  if (*slot) (*slot)->Destroy();
  *slot = nullptr;
}

// Scalar

JsonScalar::JsonScalar(IAllocator* allocator) : JsonValue(allocator), text(Allocator<char>(allocator)) {}

JsonScalar* JsonScalar::Make(IAllocator* allocator) {
  void* memory = AllocatorAlloc(allocator, static_cast<uint32_t>(sizeof(JsonScalar)));
  // Objects built here must be ended through Destroy, not delete, so the memory goes back to the
  // same allocator.
  return new (memory) JsonScalar(allocator);
}

void JsonScalar::Destroy() { DestroyValue(this); }

// Scalars have no children, so every child operation reports eNotSupported, clearing outputs where
// it is given them.
result_t JsonScalar::AddChild(TextRange, JsonSlot**) { return eNotSupported; }
result_t JsonScalar::RemoveChild(TextRange) { return eNotSupported; }
result_t JsonScalar::FindChild(TextRange, JsonSlot** out) {
  if (out) *out = nullptr;
  return eNotSupported;
}
result_t JsonScalar::CountChildren(uint32_t* count, bool) {
  if (count) *count = 0;
  return eNotSupported;
}
result_t JsonScalar::GetChildAt(uint32_t, bool, string_t*, TextRange* name, JsonSlot** out) {
  if (!name || !out) return eInvalidArgument;
  *name = TextRange{nullptr, nullptr};
  *out = nullptr;
  return eNotSupported;
}

result_t JsonScalar::WriteJson(JsonTextSink* sink, bool, int32_t, const JsonFormat*) {
  if (!isString) {
    // An empty bare token would write nothing and leave invalid JSON, so it is refused.
    if (text.empty()) return eInvalidState;
    Write(sink, text.data(), text.size());
    return SinkResult(sink, sOk);
  }
  Put(sink, '"');
  result_t r = WriteJsonEscaped(TextRange{text.begin(), text.end()}, sink);
  // The closing quote is written even after an escaping failure; the result still reports that
  // first failure.
  Put(sink, '"');
  return SinkResult(sink, r);
}

// Array

JsonArray::JsonArray(IAllocator* allocator) : JsonValue(allocator) {}

JsonArray::~JsonArray() {
  Item* item = m_first;
  while (item) {
    Item* next = item->next;
    ClearSlot(&item->slot);
    AllocatorFree(m_allocator, item);
    item = next;
  }
}

JsonArray* JsonArray::Make(IAllocator* allocator) {
  void* memory = AllocatorAlloc(allocator, static_cast<uint32_t>(sizeof(JsonArray)));
  return new (memory) JsonArray(allocator);
}

void JsonArray::Destroy() { DestroyValue(this); }

// The new slot holds null until the caller stores a value; m_last makes appending constant time.
JsonSlot* JsonArray::Append() {
  Item* item = static_cast<Item*>(AllocatorAlloc(m_allocator, static_cast<uint32_t>(sizeof(Item))));
  item->next = nullptr;
  item->slot = nullptr;
  if (m_last)
    m_last->next = item;
  else
    m_first = item;
  m_last = item;
  ++m_count;
  return &item->slot;
}

// Walks from the head, so the cost grows with position; it returns null past the end.
JsonArray::Item* JsonArray::ItemAt(uint32_t position) const {
  Item* item = m_first;
  for (; item && position; --position) item = item->next;
  return item;
}

result_t JsonArray::AddChild(TextRange key, JsonSlot** out) {
  uint32_t position = 0;
  // The only allowed key is the current count, so a child can only be appended: with 3 items "3"
  // or "03" works and "1" fails.
  if (!out || !ParseDigitsKey(key, &position) || position != m_count) return eInvalidArgument;
  *out = Append();
  return sOk;
}

result_t JsonArray::RemoveChild(TextRange key) {
  uint32_t position = 0;
  result_t r = ArrayPosition(key, &position);
  if (Failed(r)) return r;
  // A position past the end is not an error and returns sFalse; later items each move down one
  // position.
  if (position >= m_count) return sFalse;
  Item* previous = nullptr;
  Item* item = m_first;
  for (uint32_t i = 0; i < position; ++i) {
    previous = item;
    item = item->next;
  }
  if (previous)
    previous->next = item->next;
  else
    m_first = item->next;
  // Removing the tail moves m_last back to the previous item, or to null when the array becomes
  // empty.
  if (m_last == item) m_last = previous;
  --m_count;
  ClearSlot(&item->slot);
  AllocatorFree(m_allocator, item);
  return sOk;
}

result_t JsonArray::FindChild(TextRange key, JsonSlot** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  uint32_t position = 0;
  result_t r = ArrayPosition(key, &position);
  if (Failed(r)) return r;
  Item* item = position < m_count ? ItemAt(position) : nullptr;
  if (!item) return sFalse;
  *out = &item->slot;
  return sOk;
}

result_t JsonArray::CountChildren(uint32_t* count, bool containers) {
  if (!count) return eInvalidArgument;
  uint32_t n = 0;
  for (Item* item = m_first; item; item = item->next)
    if (IsContainerSlot(item->slot) == containers) ++n;
  *count = n;
  return sOk;
}

result_t JsonArray::GetChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name,
                               JsonSlot** out) {
  if (!name || !out || !nameBuffer) return eInvalidArgument;
  uint32_t rank = 0;
  for (Item* item = m_first; item; item = item->next) {
    if (IsContainerSlot(item->slot) != containers) continue;
    // index counts only children of the chosen kind. In [1, {}, 2] with containers false, index 1
    // is the 2, and its name comes from index 1, not from its position 2.
    if (rank++ != index) continue;
    FormatUnsigned(*nameBuffer, FormatSpec::ZeroPadded(4), index, 10, nullptr, 0);
    *name = TextRange{nameBuffer->begin(), nameBuffer->end()};
    *out = &item->slot;
    return sOk;
  }
  *name = TextRange{nullptr, nullptr};
  *out = nullptr;
  return eNotFound;
}

result_t JsonArray::WriteJson(JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format) {
  return WriteContainer(sink, '[', ']', m_first != nullptr, breakFirst, indent, format, [&](int32_t childIndent) {
    for (Item* item = m_first; item; item = item->next) {
      if (item != m_first) WriteSeparator(sink, childIndent, format);
      // Array items never get breakFirst, so nested containers start right after the separator.
      result_t r = WriteJsonSlot(item->slot, sink, false, childIndent, format);
      if (Failed(r)) return r;
      if (!sink->ok) break;
    }
    return sOk;
  });
}

// Object

JsonObject::JsonObject(IAllocator* allocator) : JsonValue(allocator) {}

JsonObject::~JsonObject() {
  Member* member = m_first;
  while (member) {
    Member* next = member->next;
    ClearSlot(&member->slot);
    // The member's key destructor must run before its memory goes back to the allocator.
    member->~Member();
    AllocatorFree(m_allocator, member);
    member = next;
  }
}

JsonObject* JsonObject::Make(IAllocator* allocator) {
  void* memory = AllocatorAlloc(allocator, static_cast<uint32_t>(sizeof(JsonObject)));
  return new (memory) JsonObject(allocator);
}

void JsonObject::Destroy() { DestroyValue(this); }

result_t JsonObject::AddChild(TextRange key, JsonSlot** out) {
  if (!out) return eInvalidArgument;
  void* memory = AllocatorAlloc(m_allocator, static_cast<uint32_t>(sizeof(Member)));
  Member* member = new (memory) Member{nullptr, JsonText(Allocator<char>(m_allocator)), nullptr};
  // Copying the key may throw; the member is freed before it is linked, so the list is left
  // unchanged.
  try {
    member->key.assign(key.begin, key.size());
  } catch (...) {
    member->~Member();
    AllocatorFree(m_allocator, memory);
    throw;
  }
  // Members are appended in insertion order, and the writer keeps that order.
  if (m_last)
    m_last->next = member;
  else
    m_first = member;
  m_last = member;
  *out = &member->slot;
  return sOk;
}

result_t JsonObject::RemoveChild(TextRange key) {
  Member* previous = nullptr;
  for (Member* member = m_first; member; previous = member, member = member->next) {
    // Keys are compared by size and then by bytes, so keys with embedded NULs match exactly; only
    // the first match is removed.
    if (member->key.size() != key.size() || std::memcmp(member->key.data(), key.begin, key.size()) != 0) continue;
    if (previous)
      previous->next = member->next;
    else
      m_first = member->next;
    if (m_last == member) m_last = previous;
    ClearSlot(&member->slot);
    member->~Member();
    AllocatorFree(m_allocator, member);
    return sOk;
  }
  return eNotFound;
}

result_t JsonObject::FindChild(TextRange key, JsonSlot** out) {
  if (!out) return eInvalidArgument;
  for (Member* member = m_first; member; member = member->next) {
    // With duplicate keys, the first member added wins.
    if (member->key.size() == key.size() && std::memcmp(member->key.data(), key.begin, key.size()) == 0) {
      *out = &member->slot;
      return sOk;
    }
  }
  *out = nullptr;
  return eNotFound;
}

result_t JsonObject::CountChildren(uint32_t* count, bool containers) {
  if (!count) return eInvalidArgument;
  uint32_t n = 0;
  for (Member* member = m_first; member; member = member->next)
    if (IsContainerSlot(member->slot) == containers) ++n;
  *count = n;
  return sOk;
}

result_t JsonObject::GetChildAt(uint32_t index, bool containers, string_t* nameBuffer, TextRange* name,
                                JsonSlot** out) {
  if (!name || !out || !nameBuffer) return eInvalidArgument;
  uint32_t rank = 0;
  for (Member* member = m_first; member; member = member->next) {
    if (IsContainerSlot(member->slot) != containers) continue;
    if (rank++ != index) continue;
    *name = TextRange{member->key.begin(), member->key.end()};
    *out = &member->slot;
    return sOk;
  }
  *name = TextRange{nullptr, nullptr};
  *out = nullptr;
  return eNotFound;
}

result_t JsonObject::WriteJson(JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format) {
  return WriteContainer(sink, '{', '}', m_first != nullptr, breakFirst, indent, format, [&](int32_t childIndent) {
    const bool blanks = format->itemIndent >= 0;
    // With itemIndent 0, useArrow false and valueIndent below 0, {"a":1,"b":2} is written as {
    // "a": 1, "b": 2 }.
    const char* separator = format->useArrow ? (blanks ? " => " : "=>") : (blanks ? ": " : ":");
    const uint32_t separatorLength = static_cast<uint32_t>(std::strlen(separator));
    const int32_t valueIndent = format->valueIndent >= 0 ? childIndent + format->valueIndent : childIndent;
    for (Member* member = m_first; member; member = member->next) {
      if (member != m_first) WriteSeparator(sink, childIndent, format);
      Put(sink, '"');
      result_t r = WriteJsonEscaped(TextRange{member->key.begin(), member->key.end()}, sink);
      if (Failed(r)) return r;
      Put(sink, '"');
      Write(sink, separator, separatorLength);
      // Every member after the first gets breakFirst, so a container value there starts on a new
      // line when valueIndent >= 0.
      r = WriteJsonSlot(member->slot, sink, member != m_first, valueIndent, format);
      if (Failed(r)) return r;
      if (!sink->ok) break;
    }
    return sOk;
  });
}

result_t WriteJsonSlot(JsonSlot slot, JsonTextSink* sink, bool breakFirst, int32_t indent, const JsonFormat* format) {
  // An empty slot is written as the literal null.
  if (!slot) {
    Write(sink, "null", 4);
    return SinkResult(sink, sOk);
  }
  return slot->WriteJson(sink, breakFirst, indent, format);
}

// ---------------------------------------------------------------------------
// Escaping

result_t WriteJsonEscaped(TextRange text, JsonTextSink* sink) {
  static const char kHex[] = "0123456789ABCDEF";
  bool needed = false;
  // The first pass only checks whether escaping is needed at all; if not, the text goes to the
  // sink unchanged. Bytes of 0x80 and above are never escaped, so UTF-8 passes through.
  for (const char* p = text.begin; p != text.end && !needed; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    needed = c < 0x20 || c == '"' || c == '\\' || c == '/';
  }
  uint32_t written;
  uint32_t length;
  if (!needed) {
    length = text.size();
    written = sink->WriteText(text.begin, length);
  } else {
    string_t escaped;
    escaped.reserve(text.size() + 8);
    for (const char* p = text.begin; p != text.end; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      switch (c) {
        case '"': escaped.append("\\\"", 2); break;
        case '\\': escaped.append("\\\\", 2); break;
        case '/': escaped.append("\\/", 2); break;
        case 0x08: escaped.append("\\b", 2); break;
        case 0x0C: escaped.append("\\f", 2); break;
        case 0x0A: escaped.append("\\n", 2); break;
        case 0x0D: escaped.append("\\r", 2); break;
        case 0x09: escaped.append("\\t", 2); break;
        default:
          if (c < 0x20) {
            const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            escaped.append(u, 6);
          } else {
            escaped.push_back(static_cast<char>(c));
          }
      }
    }
    length = escaped.size();
    written = sink->WriteText(escaped.data(), length);
  }
  // A short write clears ok. Otherwise an earlier short write is still reported through ok.
  if (written != length) {
    sink->ok = false;
    return eOutOfMemory;
  }
  return sink->ok ? sOk : eOutOfMemory;
}

// ---------------------------------------------------------------------------
// String sink

uint32_t JsonStringSink::PutChar(char c) {
  try {
    // Out-of-memory is caught and turned into a count of 0, so callers clear ok instead of
    // unwinding.
    m_target->push_back(c);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

uint32_t JsonStringSink::PutChars(uint32_t count, char c) {
  // A count of 0 returns 0, which equals the request, so it never counts as a short write.
  if (!count) return 0;
  try {
    m_target->append(count, c);
    return count;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

uint32_t JsonStringSink::WriteText(const char* text, uint32_t length) {
  if (!length) return 0;
  try {
    m_target->append(text, length);
    return length;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

uint32_t JsonStringSink::PutWideChar(char16_t c) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  // Converted through the current C locale; characters that do not become exactly one byte,
  // including failed conversions, are not written and count as 0.
  const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(c), &state);
  if (n != 1) return 0;
  return PutChar(bytes[0]);
}

uint32_t JsonStringSink::PutWideChars(uint32_t count, char16_t c) {
  uint32_t written = 0;
  // The sum counts only the characters actually written, so a partial conversion shows up as a
  // short count.
  for (uint32_t i = 0; i < count; ++i) written += PutWideChar(c);
  return written;
}

uint32_t JsonStringSink::WriteWideText(const char16_t* text, uint32_t length) {
  uint32_t written = 0;
  for (uint32_t i = 0; i < length; ++i) written += PutWideChar(text[i]);
  return written;
}

// ---------------------------------------------------------------------------
// Readers

result_t JsonMemoryReader::ReadChar(char* out) {
  // Reading past the end gives eInvalidState; the stream reader passes this on at end of stream.
  if (m_current == m_end) return eInvalidState;
  *out = *m_current++;
  return sOk;
}

result_t JsonMemoryReader::PeekChar(char* out) {
  if (m_current == m_end) return eInvalidState;
  *out = *m_current;
  return sOk;
}

result_t JsonMemoryReader::SkipChars(const char* set, uint32_t setLength) {
  while (m_current != m_end && InSet(*m_current, set, setLength)) ++m_current;
  return sOk;
}

result_t JsonMemoryReader::ReadUntil(string_t* text, bool includeStop, const char* stopSet, uint32_t stopSetLength) {
  const char* start = m_current;
  while (m_current != m_end) {
    const char c = *m_current;
    const bool escaped = m_backslash && (c == '"' || c == '\\');
    if (!escaped && InSet(c, stopSet, stopSetLength)) {
      m_backslash = false;
      if (includeStop) ++m_current;
      text->append(start, static_cast<uint32_t>(m_current - start));
      return sOk;
    }
    m_backslash = !m_backslash && c == '\\';
    ++m_current;
  }
  // With no stop found, the rest is appended and sFalse returned; m_backslash is kept, so a read
  // that continues sees the same escape state.
  text->append(start, static_cast<uint32_t>(m_current - start));
  return sFalse;
}

result_t JsonMemoryReader::Expect(const char* text, uint32_t length) {
  // All or nothing: on a mismatch, nothing is consumed.
  if (static_cast<uint32_t>(m_end - m_current) < length || std::memcmp(m_current, text, length) != 0)
    return eNotFound;
  m_current += length;
  return sOk;
}

// The memory view starts empty over the buffer, so the first read triggers a Fill. The stream
// reference is released in the destructor.
JsonStreamReader::JsonStreamReader(IIO* stream) : m_stream(stream), m_memory(TextRange{m_buffer, m_buffer}) {
  m_stream->AddRef();
}

JsonStreamReader::~JsonStreamReader() { m_stream->Release(); }

result_t JsonStreamReader::Fill() {
  // The stream is read only once the buffered bytes are used up. A read of 0 gives sFalse for end
  // of stream, and the clamp keeps the view inside the buffer.
  if (!m_memory.AtEnd()) return sOk;
  uint32_t read = 0;
  result_t r = m_stream->Read(m_buffer, kBufferSize, &read);
  if (Failed(r)) return r;
  if (read > kBufferSize) read = kBufferSize;
  m_memory.Reset(m_buffer, m_buffer + read);
  return read ? sOk : sFalse;
}

result_t JsonStreamReader::ReadChar(char* out) {
  result_t r = Fill();
  if (Failed(r)) return r;
  return m_memory.ReadChar(out);
}

result_t JsonStreamReader::PeekChar(char* out) {
  result_t r = Fill();
  if (Failed(r)) return r;
  return m_memory.PeekChar(out);
}

result_t JsonStreamReader::SkipChars(const char* set, uint32_t setLength) {
  for (;;) {
    result_t r = Fill();
    // Whitespace may span several buffers, so skipping repeats across refills; end of stream
    // counts as success.
    if (r != sOk) return Failed(r) ? r : sOk;
    m_memory.SkipChars(set, setLength);
    if (!m_memory.AtEnd()) return sOk;
  }
}

result_t JsonStreamReader::ReadUntil(string_t* text, bool includeStop, const char* stopSet, uint32_t stopSetLength) {
  for (;;) {
    result_t r = Fill();
    // Text builds up across refills. At end of stream this returns sFalse with the partial text,
    // the same as the memory reader.
    if (r != sOk) return r;
    r = m_memory.ReadUntil(text, includeStop, stopSet, stopSetLength);
    if (r == sOk) return sOk;
  }
}

result_t JsonStreamReader::Expect(const char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    result_t r = Fill();
    // Unlike the memory reader, this consumes characters one at a time, so the matched prefix
    // stays consumed on a mismatch; end of stream gives eUnexpected.
    if (r != sOk) return eUnexpected;
    char c = 0;
    m_memory.PeekChar(&c);
    if (c != text[i]) return eNotFound;
    m_memory.ReadChar(&c);
  }
  return sOk;
}

// ---------------------------------------------------------------------------
// Parsing

result_t ReadJsonString(JsonReader* reader, string_t* text) {
  // Called after the opening quote is consumed. ReadUntil includes the closing quote, which
  // DecodeString needs; input that ends without one gives eMediaError.
  text->clear();
  result_t r = reader->ReadUntil(text, true, "\"", 1);
  if (r == sFalse) return eMediaError;
  if (Failed(r)) return r;
  return DecodeString(text, 0);
}

result_t ParseJsonValue(JsonReader* reader, JsonSlot* out, IAllocator* allocator, uint16_t depth) {
  if (static_cast<uint16_t>(depth + 1) > kMaxDepth) return eMediaError;
  result_t r = ParseValueBody(reader, out, allocator, depth);
  // Trailing whitespace is skipped even when parsing failed, so the caller's next read sees the
  // following delimiter.
  reader->SkipChars(kWhitespace, kWhitespaceLength);
  return r;
}

}  // namespace json
}  // namespace yla
