/*
 * Implements the binary serializer. Each entry point builds a BinaryContext over a BinaryOutput or
 * BinaryInput, writes or checks the optional header, and hands the object to the shared field
 * walk. The value, node, vector and custom methods receive the SerializerContext and cast it back
 * to that BinaryContext. Nested objects are framed by a 32-bit length, either relative or
 * absolute. The reader uses that frame to bound an object's fields, and EndRead then jumps to its
 * end, so bytes the known fields leave unread are skipped. Errors are appended to a chain through
 * OnError, and the byte-range entry points stamp every link with the final stream position before
 * handing the chain out.
 */
#include "binary_serializer.h"

#include <cstring>

#include "../serializers/simple_object_factory.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {

namespace {

// Passed as the line of a CheckFailedException, alongside kBinarySerializerFile.
constexpr int32_t kVersionCheckLine = 29;
constexpr int32_t kNullBufferLine = 41;
constexpr int32_t kNullDataLine = 73;

// Written first when the stream-header flag is set.
constexpr uint8_t kStreamMagic[4] = {0x73, 0x74, 0x72, 0x6D};  // "strm"

// Relies on every context reaching these methods being a BinaryContext; the entry points here
// build only that type.
BinaryContext* AsBinary(SerializerContext* c) { return static_cast<BinaryContext*>(c); }

// kNoObjectFraming turns framing off entirely. Otherwise a nested node (nonzero kind or base flag)
// is always framed, while the top level (0) is framed only with kAbsoluteFraming.
bool Framed(uint32_t flags, uint32_t kindOrBase) {
  if (flags & binflags::kNoObjectFraming) return false;
  return kindOrBase != 0 || (flags & binflags::kAbsoluteFraming);
}

// A child context for a nested object.
BinaryContext ChildOf(BinaryContext* parent, const SerObjDescriptor* descriptor, const SerFieldDescriptor* via) {
  // The copy inherits the stream, flags, strictness and error slot. The field and item index are
  // reset, and depth grows by one, which ReadNode checks against kMaxReadDepth.
  BinaryContext child = *parent;
  child.parent = parent;
  child.descriptor = descriptor;
  child.field = nullptr;
  child.nodeField = via;
  child.itemIndex = -1;
  child.depth = parent->depth + 1;
  return child;
}

// Sets the position of every context of the chain and hands it out on failure.
void FinishChain(result_t r, ISerializationErrorInfo* chain, uint32_t position, ISerializationErrorInfo** errorInfo) {
  // Positions are stamped only on failure, and only if the caller asked for error info.
  // HandOutErrorChain is given the chain on every path, success included.
  if (Failed(r) && errorInfo)
    for (auto* e = static_cast<BinaryErrorContext*>(chain); e; e = e->next) e->position = position;
  HandOutErrorChain(r, chain, errorInfo);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

BinarySerializer::BinarySerializer(IServiceLocator* locator, IMetaInfoProvider* provider, uint32_t version,
                                   bool askRegistry)
    : SimpleObjectBase(locator) {
  // Versions above 1 throw, so construction itself fails; CreateSerializer's catch turns that into
  // a result.
  if (version > 1) throw CheckFailedException(kBinarySerializerFile, kVersionCheckLine);
  Init(locator, provider, askRegistry);
}

// ---------------------------------------------------------------------------
// Entry points

result_t BinarySerializer::WriteHeader(BinaryOutput* out, uint32_t flags) {
  result_t r = sOk;
  if (flags & binflags::kStreamHeader) {
    // Stream header: the magic, the word 2, then the complement of flags restricted to kModeBits.
    r = out->Append(kStreamMagic, 4);
    if (Succeeded(r)) r = out->AppendWord32(2);
    if (Succeeded(r)) r = out->AppendWord32(~flags & binflags::kModeBits);
  } else if (!(flags & binflags::kNoHeader)) {
    // Short header: a 16-bit version 1 and the low 16 bits of flags. kNoHeader writes nothing.
    r = out->AppendWord16(1);
    if (Succeeded(r)) r = out->AppendWord16(static_cast<uint16_t>(flags & 0xFFFF));
  }
  return r;
}

result_t BinarySerializer::ReadHeader(BinaryInput* in, uint32_t flags, uint32_t* version) {
  // In no-header and stream-header modes nothing is parsed here, and version 1 is reported.
  if (flags & (binflags::kNoHeader | binflags::kStreamHeader)) {
    *version = 1;
    return sOk;
  }
  uint16_t v = 0, stored = 0;
  // A short read leaves v or stored at 0 instead of failing. A truncated header therefore fails
  // only through the signature check. For example, caller flags 0x0003 against stored 0 give
  // eInvalidSignature, while caller low bits of 0 accept any stored value.
  if (Failed(in->ReadWord16(&v))) v = 0;
  if (Failed(in->ReadWord16(&stored))) stored = 0;
  *version = v;
  if ((flags & 0xFFFF) && (flags & 0xFFFF) != stored) return eInvalidSignature;
  return sOk;
}

result_t BinarySerializer::Write(const anyptr_t* object, BinaryOutput* out, uint32_t flags,
                                 ISerializationErrorInfo** chain) {
  if (!object || !object->object || !object->descriptor) return eInvalidArgument;
  BinaryContext c;
  c.descriptor = object->descriptor;
  c.errorSlot = chain;
  c.out = out;
  c.flags = flags;
  // The header goes out before the field walk, so a header failure returns before PreWrite and
  // PostWrite run.
  result_t r = WriteHeader(out, flags);
  if (Failed(r)) return r;
  PreWrite(&c);
  r = SerializeObject(&c, object->object, object->descriptor);
  // Any success code is collapsed to sOk.
  if (Succeeded(r)) r = sOk;
  return PostWrite(&c, r);
}

result_t BinarySerializer::Read(BinaryInput* in, anyptr_t* object, uint32_t flags, bool strict, uint32_t* version,
                                ISerializationErrorInfo** chain) {
  uint32_t v = 1;
  result_t r = ReadHeader(in, flags, &v);
  // The version is reported even when the signature check then fails.
  if (version) *version = v;
  if (Failed(r)) return r;
  BinaryContext c;
  c.descriptor = object->descriptor;
  c.strict = strict;
  c.errorSlot = chain;
  c.in = in;
  c.flags = flags;
  PreRead(&c);
  // When the caller passed no object, DeserializeObject may create one. It is then written back
  // with its descriptor, and gets the serializer's allocator if the holder has none.
  const bool wasEmpty = object->object == nullptr;
  void* obj = object->object;
  const SerObjDescriptor* descriptor = object->descriptor;
  r = DeserializeObject(&c, &obj, &descriptor);
  if (Succeeded(r)) {
    r = sOk;
    if (wasEmpty && obj) {
      object->object = obj;
      object->descriptor = descriptor;
      if (!object->allocator) object->SetAllocator(SerAllocator());
    }
  }
  return PostRead(&c, r);
}

result_t BinarySerializer::Serialize(void* object, const SerObjDescriptor* descriptor, IAllocator* allocator,
                                     uint8_t** buffer, uint32_t* size) {
  try {
    // Wraps the raw pointer and descriptor; flags 0 selects the default short header.
    anyptr_t holder(object, descriptor);
    return Serialize(&holder, allocator, buffer, size, 0);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t BinarySerializer::Serialize(const anyptr_t* object, IAllocator* allocator, uint8_t** buffer, uint32_t* size,
                                     uint32_t flags) {
  try {
    // A null buffer pointer is a check failure, thrown and turned into a result by the catch. A
    // null size is a plain eInvalidArgument.
    if (!buffer) throw CheckFailedException(kBinarySerializerFile, kNullBufferLine);
    if (!size) return eInvalidArgument;
    // The caller's *buffer and *size are the starting storage. With the measuring flag, Length
    // reports the full size even after overflow, which is why *size is set before the overflow
    // test.
    BinaryOutput out(*buffer, *size, allocator, (flags & binflags::kMeasureOnOverflow) != 0);
    result_t r = Write(object, &out, flags, nullptr);
    if (Succeeded(r)) {
      *size = out.Length();
      if (out.Overflowed()) {
        r = eBufferTooSmall;
      } else {
        *buffer = out.Detach();
      }
    }
    return r;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t BinarySerializer::Deserialize(const uint8_t* data, uint32_t size, void** object,
                                       const SerObjDescriptor* descriptor) {
  try {
    if (!data) throw CheckFailedException(kBinarySerializerFile, kNullDataLine);
    if (!object) return eInvalidArgument;
    // The whole block is offered as input, and the consumed count is discarded.
    byte_range_t range{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + size};
    uint32_t consumed = 0;
    return DeserializeThroughHolder(object, descriptor,
                                    [&](anyptr_t* holder) { return Deserialize(&range, holder, &consumed, 0); });
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t BinarySerializer::Deserialize(const byte_range_t* data, anyptr_t* object, uint32_t* consumed,
                                       uint32_t flags) {
  try {
    if (!data || !object || data->end < data->begin) return eInvalidArgument;
    const uint64_t size = static_cast<uint64_t>(data->end - data->begin);
    // Ranges over 4 GiB are refused because BinaryInput takes a 32-bit size.
    if (size > 0xFFFFFFFFu) return eInvalidArgument;
    BinaryInput in(data->begin, static_cast<uint32_t>(size));
    // The read is non-strict, and the version is not returned.
    result_t r = Read(&in, object, flags, false, nullptr, nullptr);
    // Set even on failure, to where reading stopped.
    if (consumed) *consumed = in.Position();
    return r;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t BinarySerializer::Serialize(const anyptr_t* object, IAllocator* allocator, const uint32_t* flags,
                                     byte_range_t* buffer, ISerializationErrorInfo** errorInfo) {
  ISerializationErrorInfo* chain = nullptr;
  result_t r;
  uint32_t length = 0;
  try {
    if (!buffer) return eInvalidArgument;
    const uint32_t f = flags ? *flags : 0;
    // A null or empty block means there is no caller storage, and any growth comes from the
    // allocator. A capacity above 32 bits is capped.
    const bool hasBlock = buffer->begin && buffer->end > buffer->begin;
    const uint64_t capacity = hasBlock ? static_cast<uint64_t>(buffer->end - buffer->begin) : 0;
    BinaryOutput out(hasBlock ? buffer->begin : nullptr, capacity > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(capacity),
                     allocator, false);
    // The measuring flag is stripped because this entry point returns bytes, not a size.
    r = Write(object, &out, f & ~binflags::kMeasureOnOverflow, errorInfo ? &chain : nullptr);
    length = out.Length();
    if (Succeeded(r)) {
      // On success the range is rewritten to the written bytes that Detach hands back.
      buffer->begin = out.Detach();
      buffer->end = buffer->begin + out.Length();
    }
  } catch (...) {
    r = ResultFromCurrentException();
  }
  // On failure, the output length where writing stopped becomes the position of every error link.
  FinishChain(r, chain, length, errorInfo);
  return r;
}

result_t BinarySerializer::Measure(const anyptr_t* object, const uint32_t* flags, uint32_t* size,
                                   ISerializationErrorInfo** errorInfo) {
  ISerializationErrorInfo* chain = nullptr;
  result_t r;
  uint32_t length = 0;
  try {
    if (!size) return eInvalidArgument;
    // With no storage and no allocator, only the length counts. It becomes *size on success.
    BinaryOutput out(nullptr, 0, nullptr, true);
    r = Write(object, &out, (flags ? *flags : 0) | binflags::kMeasureOnOverflow, errorInfo ? &chain : nullptr);
    length = out.Length();
    if (Succeeded(r)) *size = length;
  } catch (...) {
    r = ResultFromCurrentException();
  }
  FinishChain(r, chain, length, errorInfo);
  return r;
}

result_t BinarySerializer::Deserialize(anyptr_t* object, uint32_t* flagsAndVersion, byte_range_t* data,
                                       ISerializationErrorInfo** errorInfo) {
  ISerializationErrorInfo* chain = nullptr;
  result_t r;
  uint32_t position = 0;
  try {
    if (!object || !flagsAndVersion || !data || data->end < data->begin) return eInvalidArgument;
    const uint64_t size = static_cast<uint64_t>(data->end - data->begin);
    if (size > 0xFFFFFFFFu) return eInvalidArgument;
    // Element 0 carries the flags in, element 1 receives the version, and kStrictRead selects
    // strict reading.
    const uint32_t flags = flagsAndVersion[0];
    BinaryInput in(data->begin, static_cast<uint32_t>(size));
    r = Read(&in, object, flags, (flags & binflags::kStrictRead) != 0, &flagsAndVersion[1],
             errorInfo ? &chain : nullptr);
    position = in.Position();
    // The end is trimmed to the bytes consumed, on failure too, so the caller learns how far the
    // read got.
    data->end = data->begin + position;
  } catch (...) {
    r = ResultFromCurrentException();
  }
  FinishChain(r, chain, position, errorInfo);
  return r;
}

// ---------------------------------------------------------------------------
// Values

result_t BinarySerializer::WriteValue(SerializerContext* sc, const char*, uint32_t, const variant_t* value,
                                      const SerFieldDescriptor*) {
  BinaryContext* c = AsBinary(sc);
  BinaryOutput* out = c->out;
  const bool pointer = vt::IsPointer(value->type);
  const uint32_t type = value->type & vt::kBaseMask;
  // A pointer variant refers to the value; otherwise the value sits embedded in the variant.
  const void* p = pointer ? value->pointer : static_cast<const void*>(value->embedded);
  const bool streamHeader = (c->flags & binflags::kStreamHeader) != 0;
  switch (type) {
    case vt::kBool:
    case vt::kI8:
    case vt::kU8:
      return out->Append(p, 1);
    case vt::kI16:
    case vt::kU16: {
      uint16_t w;
      std::memcpy(&w, p, 2);
      // 16-bit values take a fixed word; 32-bit values use base-128 so that small numbers stay
      // short.
      return out->AppendWord16(w);
    }
    case vt::kI32:
    case vt::kU32: {
      uint32_t w;
      std::memcpy(&w, p, 4);
      return out->AppendBase128(w);
    }
    case vt::kI64:
    case vt::kU64:
    case vt::kDouble:
    case vt::kDateTime: {
      uint64_t w;
      std::memcpy(&w, p, 8);
      // Doubles and datetimes are written as their 64-bit pattern in base-128, which needs up to
      // 10 bytes (64 bits in 7-bit groups).
      return out->AppendBase128(w);
    }
    case vt::kString: {
      const string_t& s = *static_cast<const string_t*>(p);
      // An empty string is a single zero length byte, which ReadString maps back to clear().
      if (s.empty()) return out->AppendByte(0);
      // In stream-header mode the length counts a trailing NUL: "ab" is written as 3, 'a', 'b', 0.
      result_t r = out->AppendBase128(static_cast<uint64_t>(s.size()) + (streamHeader ? 1 : 0));
      if (Succeeded(r)) r = out->Append(s.data(), s.size());
      if (Succeeded(r) && streamHeader) r = out->AppendByte(0);
      return r;
    }
    case vt::kWString: {
      const wstring_t& s = *static_cast<const wstring_t*>(p);
      if (s.empty()) return out->AppendByte(0);
      if (!streamHeader) {
        result_t r = out->AppendBase128(s.size());
        // Non-stream form: a unit count, then each UTF-16 unit in base-128, taking 1 to 3 bytes.
        for (uint32_t i = 0; Succeeded(r) && i < s.size(); ++i) r = out->AppendBase128(static_cast<uint16_t>(s[i]));
        return r;
      }
      // Each UTF-16 unit as its own UTF-8 sequence, then the terminator.
      result_t r = out->AppendBase128((static_cast<uint64_t>(s.size()) + 1) * 2);
      for (uint32_t i = 0; Succeeded(r) && i < s.size(); ++i) {
        char buf[3];
        // Three bytes hold the UTF-8 form of any single 16-bit unit, surrogates included.
        const uint32_t n = static_cast<uint32_t>(EncodeUtf8(s[i], buf) - buf);
        r = out->Append(buf, n);
      }
      if (Succeeded(r)) r = out->AppendByte(0);
      return r;
    }
    case vt::kByteRange: {
      const byte_range_t& range = *static_cast<const byte_range_t*>(p);
      // A reversed range is written as empty, and lengths beyond 32 bits are refused.
      const uint64_t n = range.end > range.begin ? static_cast<uint64_t>(range.end - range.begin) : 0;
      if (n > 0xFFFFFFFFu) return eInvalidArgument;
      result_t r = out->AppendBase128(n);
      if (Succeeded(r)) r = out->Append(range.begin, static_cast<uint32_t>(n));
      return r;
    }
    case vt::kByteVector: {
      const byte_vector_t& bytes = *static_cast<const byte_vector_t*>(p);
      result_t r = out->AppendBase128(bytes.size());
      if (Succeeded(r)) r = out->Append(bytes.data(), bytes.size());
      return r;
    }
    default:  // interface pointers, anyptr values and the rest write nothing
      return sOk;
  }
}

result_t BinarySerializer::ReadString(BinaryContext* c, string_t* s) {
  BinaryInput* in = c->in;
  uint32_t d = 0;
  result_t r = in->ReadLength(&d);
  if (Failed(r)) return r;
  if (d == 0) {
    s->clear();
    return sOk;
  }
  const bool streamHeader = (c->flags & binflags::kStreamHeader) != 0;
  // In stream-header mode the stored length includes the NUL. One fewer byte is kept, but all d
  // are skipped: a length of 3 yields "ab" and moves the cursor by 3.
  const uint32_t n = streamHeader ? d - 1 : d;
  s->assign(reinterpret_cast<const char*>(in->Cursor()), n);
  in->Skip(d);
  return sOk;
}

result_t BinarySerializer::ReadWideString(BinaryContext* c, wstring_t* s) {
  // Stream-header wide strings use the UTF-8 form that WriteValue produces in that mode.
  if (c->flags & binflags::kStreamHeader) return ReadWideText(c, s);
  BinaryInput* in = c->in;
  uint32_t d = 0;
  result_t r = in->ReadLength(&d);
  if (Failed(r)) return r;
  wstring_t text;
  text.reserve(d);
  for (uint32_t i = 0; i < d; ++i) {
    uint32_t unit = 0;
    uint32_t k = 0;
    for (;; ++k) {
      uint8_t b;
      if (Failed(in->ReadByte(&b))) {
        // On a short read the cursor moves to the limit, so the input counts as exhausted.
        in->Seek(in->Limit());
        return eFail;
      }
      // Groups arrive high first, and bit 7 means another byte follows. For example, 0x81 0x00
      // gives (1 << 7) | 0 = 128.
      unit = (unit << 7) | (b & 0x7F);
      if (!(b & 0x80)) break;
      if (k == 2) return eFail;  // a third byte with bit 7 set
    }
    text.push_back(static_cast<char16_t>(unit));
  }
  s->swap(text);
  return sOk;
}

// UTF-8 runs ended by NUL, decoded until the announced count of units.
result_t BinarySerializer::ReadWideText(BinaryContext* c, wstring_t* s) {
  BinaryInput* in = c->in;
  uint32_t n = 0;
  result_t r = in->ReadBase128(&n);
  if (Failed(r)) return r;
  // Halving undoes the writer's (units + 1) · 2. Since each unit takes at least a byte, a count
  // above the remaining bytes fails before anything is reserved.
  const uint32_t units = n / 2;
  if (units > in->Left()) return eFail;
  if (units == 0) {
    s->clear();
    return sOk;
  }
  wstring_t text;
  text.reserve(units);
  for (uint32_t produced = 0; produced < units; ++produced) {
    if (!in->Left()) return eFail;
    const char* p = reinterpret_cast<const char*>(in->Cursor());
    const uint32_t need = Utf8SequenceLength(static_cast<unsigned char>(*p));
    // A two- or three-byte lead byte with too few bytes left fails the whole string.
    if ((need == 2 || need == 3) && need > in->Left()) return eFail;
    // The writer puts each UTF-16 unit on its own, a lone surrogate included.
    uint32_t unit = 0;
    // Lone surrogates are allowed because the writer encodes each unit separately, halves of a
    // pair included.
    const uint32_t used = need < 4 ? DecodeUtf8(p, p + in->Left(), unit, LoneSurrogates::kAllow) : 0;
    if (used) {
      in->Skip(used);
    } else {
      // Four-byte sequences, which the writer never makes, and malformed ones:
      // one '?', and the continuation bytes go.
      unit = '?';
      in->Skip(1);
      while (in->Left() && (*in->Cursor() & 0xC0) == 0x80) in->Skip(1);
    }
    text.push_back(static_cast<char16_t>(unit));
  }
  if (text[text.size() - 1] != 0) return eFail;  // the last unit must be the terminator
  // Drops the terminator that the count included.
  text.resize(text.size() - 1);
  s->swap(text);
  return sOk;
}

result_t BinarySerializer::ReadValue(SerializerContext* sc, const char*, uint32_t, variant_t* value,
                                     const SerFieldDescriptor*) {
  BinaryContext* c = AsBinary(sc);
  BinaryInput* in = c->in;
  const bool pointer = vt::IsPointer(value->type);
  const uint32_t type = value->type & vt::kBaseMask;
  void* p = pointer ? value->pointer : static_cast<void*>(value->embedded);
  switch (type) {
    case vt::kBool: {
      uint8_t b;
      result_t r = in->ReadByte(&b);
      // Any nonzero byte becomes 1.
      if (Succeeded(r)) *static_cast<uint8_t*>(p) = b ? 1 : 0;
      return r;
    }
    case vt::kI8:
    case vt::kU8:
      return in->ReadByte(static_cast<uint8_t*>(p));
    case vt::kI16:
    case vt::kU16: {
      uint16_t w;
      result_t r = in->ReadWord16(&w);
      if (Succeeded(r)) std::memcpy(p, &w, 2);
      return r;
    }
    case vt::kI32:
    case vt::kU32: {
      uint32_t w;
      result_t r = in->ReadBase128(&w);
      if (Succeeded(r)) std::memcpy(p, &w, 4);
      return r;
    }
    case vt::kI64:
    case vt::kU64:
    case vt::kDouble:
    case vt::kDateTime: {
      uint64_t w;
      // At most 10 base-128 bytes are accepted for a 64-bit value.
      result_t r = in->ReadBase128(&w, 10);
      if (Succeeded(r)) std::memcpy(p, &w, 8);
      return r;
    }
    case vt::kString:
      return ReadString(c, static_cast<string_t*>(p));
    case vt::kWString:
      return ReadWideString(c, static_cast<wstring_t*>(p));
    case vt::kByteVector: {
      uint32_t d = 0;
      result_t r = in->ReadLength(&d);  // checked before anything is allocated
      if (Failed(r)) return r;
      auto* bytes = static_cast<byte_vector_t*>(p);
      bytes->resize(d);
      if (d) std::memcpy(bytes->begin(), in->Cursor(), d);
      in->Skip(d);
      return sOk;
    }
    case vt::kByteRange: {
      uint32_t d = 0;
      result_t r = in->ReadLength(&d);
      if (Failed(r)) return r;
      auto* range = static_cast<byte_range_t*>(p);
      const uint64_t room = range->end > range->begin ? static_cast<uint64_t>(range->end - range->begin) : 0;
      if (room < d) return eFail;  // never read the bytes as the values that follow
      if (d) std::memcpy(range->begin, in->Cursor(), d);
      // The range shrinks to the d bytes actually filled.
      range->end = range->begin + d;
      in->Skip(d);
      return sOk;
    }
    default:
      return sOk;
  }
}

// ---------------------------------------------------------------------------
// Objects

result_t BinarySerializer::WriteFields(SerializerContext* sc, const SerObjDescriptor* descriptor, const void* object,
                                       uint32_t baseFlag, uint32_t* count) {
  BinaryContext* c = AsBinary(sc);
  if (!Framed(c->flags, baseFlag)) return SerializerBase::WriteFields(sc, descriptor, object, baseFlag, count);
  // A 32-bit placeholder is patched once the fields are written. With relative framing, fields
  // from 10 to 25 store 15; with absolute framing they store 25.
  result_t r = c->out->AppendWord32(0);
  if (Failed(r)) return r;
  const uint32_t start = c->out->Length();
  r = SerializerBase::WriteFields(sc, descriptor, object, baseFlag, count);
  if (Succeeded(r)) {
    const uint32_t end = c->out->Length();
    c->out->PatchWord32(start - 4, (c->flags & binflags::kAbsoluteFraming) ? end : end - start);
  }
  return r;
}

result_t BinarySerializer::ReadFields(SerializerContext* sc, const SerObjDescriptor* descriptor, void** object,
                                      uint32_t baseFlag, uint32_t* count) {
  BinaryContext* c = AsBinary(sc);
  BinaryInput* in = c->in;
  if (!Framed(c->flags, baseFlag)) {
    if (!descriptor) return eUnexpected;
    return SerializerBase::ReadFields(sc, descriptor, object, baseFlag, count);
  }
  uint32_t word = 0;
  result_t r = in->ReadWord32(&word);
  if (Failed(r)) return r;
  // A relative frame counts from just after the length word, while an absolute one counts from the
  // start of the input.
  uint64_t end = (c->flags & binflags::kAbsoluteFraming) ? word : static_cast<uint64_t>(word) + in->Position();
  // The frame must end between the current position and the limit.
  if (end > 0xFFFFFFFFu || end > in->Limit() || end < in->Position()) return eOutOfSpace;
  if (!descriptor) {
    // Without a descriptor the framed bytes are stepped over, and the caller gets
    // eMetaInfoNotFound.
    in->Seek(static_cast<uint32_t>(end));
    return eMetaInfoNotFound;
  }
  const uint32_t saved = in->Limit();
  // Narrowing the limit keeps the field loop inside this object's frame. The outer limit is
  // restored afterwards, whatever the result.
  in->SetLimit(static_cast<uint32_t>(end));
  r = SerializerBase::ReadFields(sc, descriptor, object, baseFlag, count);
  in->SetLimit(saved);
  return r;
}

result_t BinarySerializer::EndRead(SerializerContext* sc, result_t r) {
  BinaryContext* c = AsBinary(sc);
  // Running out of bytes is the normal end of the field loop under the versioning rule. On
  // success, unless framing is off, the cursor jumps to the current limit, skipping fields this
  // reader does not know.
  if (r == eOutOfSpace) r = sOk;
  if (Succeeded(r) && !(c->flags & binflags::kNoObjectFraming)) c->in->Seek(c->in->Limit());
  return r;
}

result_t BinarySerializer::WriteNode(SerializerContext* sc, const char*, uint32_t, const void* object,
                                     const SerObjDescriptor* descriptor, uint32_t kind) {
  BinaryContext* c = AsBinary(sc);
  // A polymorphic node writes a presence byte and then the SerializationId before its fields. A
  // by-value node writes only its fields.
  if (kind == kNodePolymorphic) {
    if (object && !descriptor) return eMetaInfoNotFound;
    result_t r = c->out->AppendByte(object ? 1 : 0);
    if (Failed(r) || !object) return r;
    r = c->out->AppendBase128(descriptor->SerializationId);
    if (Failed(r)) return r;
  } else if (!descriptor) {
    return eMetaInfoNotFound;
  }
  BinaryContext child = ChildOf(c, descriptor, c->field);
  uint32_t count = 0;
  return WriteFields(&child, descriptor, object, kind, &count);
}

result_t BinarySerializer::ReadNode(SerializerContext* sc, const char*, uint32_t, void** object,
                                    const SerObjDescriptor** descriptor, const SerFieldDescriptor* field,
                                    uint32_t kind) {
  BinaryContext* c = AsBinary(sc);
  // Nested reads deeper than kMaxReadDepth return eMediaError.
  if (c->depth >= kMaxReadDepth) return eMediaError;
  const SerObjDescriptor* d = *descriptor;
  bool mismatch = false;
  if (kind == kNodePolymorphic) {
    uint8_t present = 0;
    result_t r = c->in->ReadByte(&present);
    if (Failed(r)) return r;
    if (!present) {
      *object = nullptr;
      return sOk;
    }
    uint32_t id = 0;
    r = c->in->ReadBase128(&id);
    if (Failed(r)) return r;
    const SerObjDescriptor* found = nullptr;
    // An unknown id, or a type the field does not accept, leaves found null. ReadFields then skips
    // the frame and returns eMetaInfoNotFound.
    if (Failed(GetMetaInfo(id, &found)) || !IsAcceptedType(field, found)) {
      found = nullptr;
    } else if (*object && d && d->SerializationId != found->SerializationId) {
      // The held object is of another type: its bytes are skipped.
      found = nullptr;
      mismatch = true;
    }
    d = found;
    // Only an empty slot takes on the descriptor of the type that was read.
    if (!*object) *descriptor = found;
  }
  BinaryContext child = ChildOf(c, d, field);
  uint32_t count = 0;
  result_t r = ReadFields(&child, d, object, kind, &count);
  // A type clash with the held object is reported as eNotMatched, so it can be told apart from an
  // unknown type.
  if (mismatch && r == eMetaInfoNotFound) return eNotMatched;
  return r;
}

// ---------------------------------------------------------------------------
// Vectors

result_t BinarySerializer::WriteVector(SerializerContext* sc, const char*, uint32_t, const void* data,
                                       const SerFieldDescriptor* field) {
  BinaryContext* c = AsBinary(sc);
  const SerVectorHelper* helper = field->VectorHelper();
  if (!helper) return eInvalidType;
  uint32_t count = 0, itemSize = 0;
  result_t r = helper->GetSize(data, &count);
  if (Failed(r)) return r;
  r = helper->GetItemSize(&itemSize);
  if (Failed(r)) return r;
  // The item count comes before the items.
  r = c->out->AppendBase128(count);
  if (Failed(r)) return r;

  const uint32_t flags = field->EffectiveFlags();
  const uint32_t kind = flags & serflags::kKindMask;
  // Each item is handled as a single field of the item size, without the vector or array flags.
  FieldOverride item(field, flags & ~(serflags::kVector | serflags::kArray));
  item.field().size = itemSize;
  const SerObjDescriptor* byValue = nullptr;
  // By-value nested items need a descriptor, taken from the helper or else looked up by the
  // field's type. Without one, the write fails.
  if ((kind == serflags::kNested || kind == 0x50000) && !(flags & serflags::kPointer)) {
    if (Failed(helper->GetItemDescriptor(&byValue)) || !byValue)
      if (Failed(GetMetaInfo(field->type, &byValue))) return eMetaInfoNotFound;
  }
  void* vector = const_cast<void*>(data);
  for (uint32_t i = 0; i < count; ++i) {
    c->itemIndex = static_cast<int32_t>(i);
    void* p = nullptr;
    if (Failed(helper->GetItem(vector, i, &p)) || !p) break;
    if (kind == serflags::kPointerRecord || kind == serflags::kAnyPtr) {
      r = WriteTyped(c, p, item.get());
    } else if (kind == serflags::kNested || kind == 0x50000) {
      if (flags & serflags::kPointer) {
        // A null pointer item is the single 0 byte that ReadNode reads as "absent".
        const void* target = *static_cast<void* const*>(p);
        r = target ? WriteNode(c, field->name, field->type, target, GetFieldDescriptor(target, item.get()),
                               kNodePolymorphic)
                   : c->out->AppendByte(0);
      } else {
        r = WriteNode(c, field->name, field->type, p, byValue, kNodeByValue);
      }
    } else {
      r = WriteField(c, p, item.get());
    }
    if (Failed(r)) return r;
  }
  // Cleared so that later errors are not attributed to an item.
  c->itemIndex = -1;
  return sOk;
}

result_t BinarySerializer::ReadVector(SerializerContext* sc, const char*, uint32_t, void* data,
                                      const SerFieldDescriptor* field) {
  BinaryContext* c = AsBinary(sc);
  BinaryInput* in = c->in;
  const SerVectorHelper* helper = field->VectorHelper();
  if (!helper) return eInvalidType;
  uint64_t wide = 0;
  result_t r = in->ReadBase128(&wide, 10);
  if (Failed(r)) return r;
  const uint32_t count = static_cast<uint32_t>(wide);
  // Every item takes at least one byte, so a larger count cannot fit. It is refused before Resize
  // can allocate for it.
  if (count > in->Left()) return eOutOfSpace;  // every item takes at least a byte
  r = helper->Resize(data, count);
  if (Failed(r) || count == 0) return r;
  uint32_t itemSize = 0;
  r = helper->GetItemSize(&itemSize);
  if (Failed(r)) return r;

  const uint32_t flags = field->EffectiveFlags();
  const uint32_t kind = flags & serflags::kKindMask;
  FieldOverride item(field, flags & ~(serflags::kVector | serflags::kArray));
  item.field().size = itemSize;
  const SerObjDescriptor* byValue = nullptr;
  if ((kind == serflags::kNested || kind == 0x50000) && !(flags & serflags::kPointer)) {
    if (Failed(helper->GetItemDescriptor(&byValue)) || !byValue)
      if (Failed(GetMetaInfo(field->type, &byValue))) byValue = nullptr;
  }
  uint32_t read = 0;
  r = sOk;
  for (uint32_t i = 0; i < count; ++i) {
    c->itemIndex = static_cast<int32_t>(i);
    void* p = nullptr;
    if (Failed(helper->GetItem(data, i, &p)) || !p) break;
    if (kind == serflags::kPointerRecord || kind == serflags::kAnyPtr) {
      r = ReadTyped(c, p, item.get());
      // In non-strict reads, an item of unknown type is tolerated.
      if (r == eMetaInfoNotFound && !c->strict) r = sOk;
    } else if (kind == serflags::kNested || kind == 0x50000) {
      if (flags & serflags::kPointer) {
        void** slot = static_cast<void**>(p);
        void* object = *slot;
        const SerObjDescriptor* d = object ? GetFieldDescriptor(object, item.get()) : nullptr;
        r = ReadNode(c, field->name, field->type, &object, &d, item.get(), kNodePolymorphic);
        // The slot is replaced only on success.
        if (Succeeded(r)) *slot = object;
      } else {
        void* object = p;
        const SerObjDescriptor* d = byValue;
        r = ReadNode(c, field->name, field->type, &object, &d, item.get(), kNodeByValue);
      }
    } else {
      r = ReadField(c, p, item.get());
    }
    if (Failed(r)) break;
    read = i + 1;
  }
  // The vector keeps only the items fully read. For example, a count of 5 failing at index 3 is
  // resized to 3.
  if (read < count) helper->Resize(data, read);
  // On failure, itemIndex keeps the index of the failing item.
  if (Succeeded(r)) c->itemIndex = -1;
  return r;
}

// ---------------------------------------------------------------------------
// Custom handlers

result_t BinarySerializer::WriteCustom(SerializerContext* sc, const void* data, const SerFieldDescriptor* field) {
  BinaryContext* c = AsBinary(sc);
  const SerCustomHelper* h = field->custom;
  byte_vector_t bytes{Allocator<uint8_t>(SerAllocator())};
  // Extended helpers reporting a version above 1 also receive the service locator.
  result_t r = ((field->flags & serflags::kExtendedCustom) && h->GetVersion() > 1)
                   ? h->WriteToBinary(GetLocator(), data, &bytes)
                   : h->WriteToBinary(data, &bytes);
  if (Failed(r)) return r;
  result_t a = c->out->Append(bytes.data(), bytes.size());
  // The helper's own result is returned unless appending its bytes fails.
  return Failed(a) ? a : r;
}

result_t BinarySerializer::ReadCustom(SerializerContext* sc, void* data, const SerFieldDescriptor* field) {
  BinaryContext* c = AsBinary(sc);
  BinaryInput* in = c->in;
  const SerCustomHelper* h = field->custom;
  if ((field->flags & serflags::kExtendedCustom) && h->GetVersion() > 1) {
    const_byte_cursor_t cursor{in->Cursor(), in->Cursor() + in->Left()};
    result_t r = h->ReadFromBinary(GetLocator(), data, &cursor);
    // The input advances by what the helper consumed, but only if it implemented the call and its
    // cursor stayed inside the offered bytes.
    if (r != eNotImplemented && cursor.cursor >= in->Cursor() && cursor.cursor <= cursor.end)
      in->Skip(static_cast<uint32_t>(cursor.cursor - in->Cursor()));
    return r;
  }
  // On this older path the input cursor is not advanced here.
  return h->ReadFromBinary(data, in->Cursor(), in->Left());
}

// ---------------------------------------------------------------------------
// Errors

void BinarySerializer::OnError(SerializerContext* sc, const SerObjDescriptor* descriptor,
                               const SerFieldDescriptor* field, result_t r) {
  BinaryContext* c = AsBinary(sc);
  // Errors are recorded only when the entry point was given a slot for the chain.
  if (c->errorSlot) BinaryErrorContext::Append(c->errorSlot, r, descriptor, field, c->itemIndex);
}

BinaryErrorContext::BinaryErrorContext(result_t result, const SerObjDescriptor* descriptor,
                                       const SerFieldDescriptor* field, int32_t itemIndex)
    : SerializationErrorContext(result, descriptor, field, itemIndex) {}

result_t BinaryErrorContext::GetDescription(wstring_t* out) {
  try {
    if (!out) return eInvalidArgument;
    // Two codes get fixed descriptions, and every other code gets its generic result text.
    if (m_result == eInvalidArgument)
      out->assign(u"Invalid descriptor or buffer pointer passed");
    else if (m_result == eFail)
      out->assign(u"Serializer can't deserialize specified object with specified descriptor");
    else
      *out = ResultCodeToText(m_result);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t BinaryErrorContext::GetPosition(uint32_t* out) {
  if (!out) return eInvalidArgument;
  *out = position;
  return sOk;
}

// ---------------------------------------------------------------------------
// Factory

result_t BinarySerializerFactory::CreateSerializer(IMetaInfoProvider* provider, uint32_t version, bool askLocator,
                                                   IBinarySerializer2** out) {
  try {
    if (!out) return eInvalidArgument;
    auto* s = new BinarySerializer(GetLocator(), provider, version, askLocator);
    // The extra reference keeps the object alive across QueryInterface and is dropped afterwards,
    // leaving the reference handed out through out.
    s->AddRef();
    result_t r = s->QueryInterface(IBinarySerializer2::IID, reinterpret_cast<void**>(out));
    s->Release();
    return r;
  } catch (...) {
    // Also covers the constructor's throw for an unsupported version.
    return ReportCurrentExceptionToTracer(GetTracer(), nullptr);
  }
}

namespace {
BinarySerializer* NewBinarySerializer(IServiceLocator* locator) {
  // Class-factory instances have no provider, version 0, and look up the registry.
  return new BinarySerializer(locator, nullptr, 0, true);
}
BinarySerializerFactory* NewBinarySerializerFactory(IServiceLocator* locator) {
  return new BinarySerializerFactory(locator);
}
}  // namespace

result_t MakeBinarySerializerClassFactory(IServiceLocator* locator, IObjectFactory** out) {
  return MakeSimpleClassFactory<BinarySerializer, &NewBinarySerializer>(locator, out);
}

result_t MakeBinarySerializerFactoryClassFactory(IServiceLocator* locator, IObjectFactory** out) {
  return MakeSimpleClassFactory<BinarySerializerFactory, &NewBinarySerializerFactory>(locator, out);
}

}  // namespace yla
