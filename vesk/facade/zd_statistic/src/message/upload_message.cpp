/*
 * Builds the upload request body in three steps. BuildPacketText wraps queued item texts into one
 * packet, and FillMessage stores that packet and a protected header as base64 in a Message. The
 * descriptor tables then let the serializer write the Message as JSON text with UploadJsonOptions.
 * CreateTextIO serves such text through a reference-counted, read-only IIO.
 */
#include "message/upload_message.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/base64.h"
#include "yla/rtl/object/module_counter.h"

namespace vesk {
namespace zd_statistic {

namespace {

constexpr uint32_t kStringType = 33;
constexpr uint32_t kStructureVector = 0x12000;

// kSignatureVector reaches the Signature descriptor through kSignatureRef, a pointer to it, to get
// the element type of the "signatures" vector.
const yla::SerObjDescriptorImpl<Signature> kSignatureOps;
const yla::SerObjDescriptorImpl<Message> kMessageOps;
const yla::SerObjDescriptor* const kSignatureRef = &kSignatureDescriptor;
const yla::SerVectorHelperImpl<Signature> kSignatureVector(&kSignatureRef);

// Each field entry gives its serialized name along with the member's offset and size in the
// struct, and each list ends with SerFieldEnd.
const yla::SerFieldDescriptor kSignatureFields[] = {
    {kStringType, "protected", 0, uint32_t(offsetof(Signature, protectedHeader)),
     uint32_t(sizeof(Signature::protectedHeader)), nullptr, nullptr, nullptr, 0},
    yla::SerFieldEnd(),
};

const yla::SerFieldDescriptor kMessageFields[] = {
    {kStringType, "payload", 0, uint32_t(offsetof(Message, payload)), uint32_t(sizeof(Message::payload)), nullptr,
     nullptr, nullptr, 0},
    {Signature::kSerializationId, "signatures", kStructureVector, uint32_t(offsetof(Message, signatures)),
     uint32_t(sizeof(Message::signatures)), nullptr, nullptr, &kSignatureVector, 0},
    yla::SerFieldEnd(),
};

// Owns the text it reads from.
class TextIO final : public yla::IIO {
 public:
  // Starts with one reference, owned by whoever called CreateTextIO.
  explicit TextIO(const yla::string_t& text) : m_text(text) {}

  uint32_t AddRef() override { return static_cast<uint32_t>(++m_refs); }
  uint32_t Release() override {
    const int32_t left = --m_refs;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (!out) return yla::eInvalidArgument;
    // Id 0 is taken as the base interface and answers with the IIO face.
    if (iid != 0 && iid != yla::IIO::IID) {
      *out = nullptr;
      return yla::eNoInterface;
    }
    *out = static_cast<yla::IIO*>(this);
    AddRef();
    return yla::sOk;
  }
  yla::result_t Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (!read || (!buffer && size)) return yla::eInvalidArgument;
    // After a seek past the end, the position exceeds the size and left is 0, so Read returns sOk
    // with zero bytes.
    const uint64_t left = m_position < m_text.size() ? m_text.size() - m_position : 0;
    // count fits in 32 bits because it is at most size.
    const uint32_t count = static_cast<uint32_t>(left < size ? left : size);
    if (count) std::memcpy(buffer, m_text.data() + m_position, count);
    m_position += count;
    *read = count;
    return yla::sOk;
  }
  yla::result_t Write(const void*, uint32_t, uint32_t* written) override {
    if (written) *written = 0;
    return yla::eNotSupported;
  }
  yla::result_t Seek(uint32_t origin, int64_t offset, uint64_t* newPosition) override {
    int64_t base = 0;
    if (origin == kSeekCurrent)
      base = static_cast<int64_t>(m_position);
    else if (origin == kSeekEnd)
      base = static_cast<int64_t>(m_text.size());
    else if (origin != kSeekBegin)
      return yla::eInvalidArgument;
    // Targets below 0 are clamped to the start, while targets past the end are kept.
    const int64_t target = base + offset;
    m_position = target < 0 ? 0 : static_cast<uint64_t>(target);
    if (newPosition) *newPosition = m_position;
    return yla::sOk;
  }
  yla::result_t GetPosition(uint64_t* position) override {
    if (!position) return yla::eInvalidArgument;
    *position = m_position;
    return yla::sOk;
  }
  yla::result_t GetSize(uint64_t* size) override {
    if (!size) return yla::eInvalidArgument;
    *size = m_text.size();
    return yla::sOk;
  }
  yla::result_t SetSize(uint64_t) override { return yla::eNotSupported; }
  yla::result_t Flush() override { return yla::sOk; }

 private:
  // Private, so only Release frees the object.
  ~TextIO() = default;

  // A member for the object's whole life, so it is held while any reference remains.
  yla::detail::ObjectModuleAutoLock m_moduleLock;
  std::atomic<int32_t> m_refs{1};
  yla::string_t m_text;
  uint64_t m_position = 0;
};

}  // namespace

const yla::SerObjDescriptor kSignatureDescriptor{Signature::kSerializationId, "Signature", sizeof(Signature),
                                                 kSignatureFields, &kSignatureOps};
const yla::SerObjDescriptor kMessageDescriptor{Message::kSerializationId, "Message", sizeof(Message), kMessageFields,
                                               &kMessageOps};

yla::JsonStorageOptions UploadJsonOptions() {
  yla::JsonStorageOptions options;
  // Indents of -1 together with the arrow form give text like
  // {"payload"=>"...","signatures"=>[{"protected"=>"..."}]}.
  options.valueIndent = -1;
  options.itemIndent = -1;
  options.skipUniqueId = true;
  options.useArrow = true;
  return options;
}

yla::string_t BuildPacketText(const yla::vector_t<yla::string_t>& items) {
  static const char kOpen[] = "{\"array\":[";
  yla::string_t text;
  // 12 is the length of the opening and closing text, and each item adds its size plus one for a
  // comma. For "1" and "2" this reserves 16 bytes for a 15-byte result.
  uint32_t size = 12;
  for (const yla::string_t& item : items) size += item.size() + 1;
  text.reserve(size);
  text.append(kOpen, sizeof kOpen - 1);
  for (uint32_t i = 0; i < items.size(); ++i) {
    if (i) text.append(",", 1);
    text.append(items[i]);
  }
  text.append("]}", 2);
  return text;
}

yla::byte_vector_t DefaultProtectedHeader() {
  static const char kNone[] = "{\"alg\":\"none\"}";  // 14 characters and the zero: 15 bytes
  static_assert(sizeof kNone == 15, "the header keeps its terminating zero");
  // sizeof counts the terminating zero, so the byte vector has 15 bytes, not 14.
  return yla::byte_vector_t(reinterpret_cast<const uint8_t*>(kNone), sizeof kNone);
}

void FillMessage(const yla::string_t& packet, const uint8_t* header, size_t headerSize, Message* message) {
  // Both parts are cleared first, so refilling a Message replaces what was there instead of adding
  // to it.
  message->payload.clear();
  AppendBase64(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(), message->payload);
  Signature signature;
  AppendBase64(header, headerSize, signature.protectedHeader);
  message->signatures.clear();
  message->signatures.push_back(std::move(signature));
}

yla::IIO* CreateTextIO(const yla::string_t& text) {
  // A failed allocation or text copy returns null instead of throwing across the interface.
  try {
    return new TextIO(text);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace zd_statistic
}  // namespace vesk
