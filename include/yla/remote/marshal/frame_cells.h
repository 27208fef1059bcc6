#pragma once
// The argument cells of generated frames and the two frame templates built
// from them. A proxy cell points at the caller's variable; a stub cell holds
// storage. Each cell names the field each direction serializes and its type
// record (the placeholder when the argument does not travel that way).
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "yla/remote/marshal/method_frame.h"
#include "yla/remote/orpc/orpc_interfaces.h"

namespace yla {
namespace remote {

// ---------------------------------------------------------------------------
// Proxy-side cells

// "in T": the caller's value (P: T, const T& or const T*).
template <class T, const FieldTypeRecord* Rec, class P = T>
struct ProxyIn {
  using Param = P;
  // By value or by reference, the cell points at the proxy method's own parameter.
  using Source = std::conditional_t<std::is_pointer_v<P>, P, const T&>;
  explicit ProxyIn(Source value) : p(Address(value)) {}
  static const T* Address(Source value) {
    if constexpr (std::is_pointer_v<P>)
      return value;
    else
      return &value;
  }
  const void* OutField() const { return &p; }
  const void* InField() const { return &p; }
  static const FieldTypeRecord* OutType() { return Rec; }
  static const FieldTypeRecord* InType() { return &argtype::kPlaceholder; }
  result_t Marshal(const MarshalContext*) { return sOk; }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  const T* p;
};

// "in* T": a pointer the caller must set.
template <class T, const FieldTypeRecord* Rec>
struct ProxyInPtr : ProxyIn<T, Rec, const T*> {
  using ProxyIn<T, Rec, const T*>::ProxyIn;
  result_t Marshal(const MarshalContext*) { return this->p ? sOk : eNotSupported; }
};

// "in-out& T": both ways through the caller's pointer, no check.
template <class T, const FieldTypeRecord* Rec>
struct ProxyInOut {
  using Param = T*;
  explicit ProxyInOut(T* value) : p(value) {}
  const void* OutField() const { return &p; }
  const void* InField() const { return &p; }
  static const FieldTypeRecord* OutType() { return Rec; }
  static const FieldTypeRecord* InType() { return Rec; }
  result_t Marshal(const MarshalContext*) { return sOk; }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  T* p;
};

// "in-out* T": as above, null refused.
template <class T, const FieldTypeRecord* Rec>
struct ProxyInOutPtr : ProxyInOut<T, Rec> {
  using ProxyInOut<T, Rec>::ProxyInOut;
  result_t Marshal(const MarshalContext*) { return this->p ? sOk : eNotSupported; }
};

// "in I": the pointer travels as the handle of a stub registered for it.
template <class I>
struct ProxyInInterface {
  using Param = I*;
  explicit ProxyInInterface(I* value) : pointer(value) {}
  const void* OutField() const { return &handle; }
  const void* InField() const { return &handle; }
  static const FieldTypeRecord* OutType() { return &argtype::kHandle; }
  static const FieldTypeRecord* InType() { return &argtype::kPlaceholder; }
  result_t Marshal(const MarshalContext* c) {
    handle = 0;
    if (!pointer) return sOk;
    return c->objectTable->RegisterStub(I::IID, pointer, &handle);
  }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  I* pointer;
  uint64_t handle = 0;
};

// "out I": the received handle becomes the proxy written through the caller's pointer.
template <class I>
struct ProxyOutInterface {
  using Param = I**;
  explicit ProxyOutInterface(I** value) : out(value) {}
  const void* OutField() const { return &handle; }
  const void* InField() const { return &handle; }
  static const FieldTypeRecord* OutType() { return &argtype::kPlaceholder; }
  static const FieldTypeRecord* InType() { return &argtype::kHandle; }
  result_t Marshal(const MarshalContext*) { return sOk; }
  result_t Demarshal(const MarshalContext* c) {
    if (handle == 0) {
      if (out) *out = nullptr;
      return sOk;
    }
    return c->objectTable->GetProxy(handle, c->client, I::IID, reinterpret_cast<void**>(out));
  }
  I** out;
  uint64_t handle = 0;
};

// "bytes" over a caller's writable range: the reply's bytes land in it and its
// end moves to what came back.
struct ProxyBytes {
  using Param = byte_range_t*;
  explicit ProxyBytes(byte_range_t* value) : caller(value), range(value ? *value : byte_range_t{nullptr, nullptr}) {}
  const void* OutField() const { return &range; }
  const void* InField() const { return &range; }
  static const FieldTypeRecord* OutType() { return &argtype::kByteRange; }
  static const FieldTypeRecord* InType() { return &argtype::kByteRange; }
  result_t Marshal(const MarshalContext*) { return caller ? sOk : eNotSupported; }
  result_t Demarshal(const MarshalContext*) {
    caller->end = caller->begin + (range.end - range.begin);
    return sOk;
  }
  byte_range_t* caller;
  byte_range_t range;
};

// "bytes" over a caller's read-only range: what comes back is read into a
// vector of the call and dropped, so the caller's bytes are never written.
struct ProxyConstBytes {
  using Param = const byte_range_t*;
  explicit ProxyConstBytes(const byte_range_t* value)
      : present(value != nullptr), range(value ? *value : byte_range_t{nullptr, nullptr}) {}
  const void* OutField() const { return &range; }
  const void* InField() const { return &echoPointer; }
  static const FieldTypeRecord* OutType() { return &argtype::kByteRange; }
  static const FieldTypeRecord* InType() { return &argtype::kByteVectorPtr; }
  result_t Marshal(const MarshalContext*) { return present ? sOk : eNotSupported; }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  bool present;
  byte_range_t range;
  byte_vector_t echo;
  byte_vector_t* echoPointer = &echo;
};

// The two records of a structure of serialization id S::kSerializationId.
template <class S>
struct StructureRecordsOf {
  static inline const StructureTypeRecords value = MakeStructureTypeRecords(S::kSerializationId);
};

// "in-out& structure": the caller's object in a holder.
template <class S>
struct ProxyStructure {
  using Param = S*;
  explicit ProxyStructure(S* value) : holder{value, S::kSerializationId, nullptr} {}
  const void* OutField() const { return &holder; }
  const void* InField() const { return &holder; }
  static const FieldTypeRecord* OutType() { return &StructureRecordsOf<S>::value.holder; }
  static const FieldTypeRecord* InType() { return &StructureRecordsOf<S>::value.holder; }
  // An empty holder would make the serializer create an object nobody frees.
  result_t Marshal(const MarshalContext*) { return holder.object ? sOk : eNotSupported; }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  SerObjectPointerRecord holder;
};

// ---------------------------------------------------------------------------
// Stub-side cells

// "in T": storage handed to the method as P.
template <class T, const FieldTypeRecord* Rec, class P = T>
struct StubIn {
  using Param = P;
  P Arg() {
    if constexpr (std::is_pointer_v<P>)
      return &value;
    else
      return value;
  }
  const void* OutField() const { return &p; }
  const void* InField() const { return &p; }
  static const FieldTypeRecord* OutType() { return &argtype::kPlaceholder; }
  static const FieldTypeRecord* InType() { return Rec; }
  result_t Marshal(const MarshalContext*) { return sOk; }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  T value{};
  T* p = &value;
};

// "in* T": storage passed when it arrived.
template <class T, const FieldTypeRecord* Rec>
struct StubInPtr : StubIn<T, Rec, const T*> {
  const T* Arg() { return received ? &this->value : nullptr; }
  result_t Demarshal(const MarshalContext*) {
    received = true;
    return sOk;
  }
  bool received = false;
};

// "in-out& T".
template <class T, const FieldTypeRecord* Rec>
struct StubInOut {
  using Param = T*;
  T* Arg() { return &value; }
  const void* OutField() const { return &p; }
  const void* InField() const { return &p; }
  static const FieldTypeRecord* OutType() { return Rec; }
  static const FieldTypeRecord* InType() { return Rec; }
  result_t Marshal(const MarshalContext*) { return sOk; }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  T value{};
  T* p = &value;
};

// "in-out* T": storage passed when it arrived; the reply needs it.
template <class T, const FieldTypeRecord* Rec>
struct StubInOutPtr : StubInOut<T, Rec> {
  T* Arg() { return received ? &this->value : nullptr; }
  result_t Demarshal(const MarshalContext*) {
    received = true;
    return sOk;
  }
  result_t Marshal(const MarshalContext*) { return received ? sOk : eNotSupported; }
  bool received = false;
};

// "in I": the received handle becomes a proxy owned for the call.
template <class I>
struct StubInInterface {
  using Param = I*;
  StubInInterface() = default;
  StubInInterface(const StubInInterface&) = delete;
  StubInInterface& operator=(const StubInInterface&) = delete;
  ~StubInInterface() {
    if (pointer) pointer->Release();
  }
  I* Arg() { return pointer; }
  const void* OutField() const { return &handle; }
  const void* InField() const { return &handle; }
  static const FieldTypeRecord* OutType() { return &argtype::kPlaceholder; }
  static const FieldTypeRecord* InType() { return &argtype::kHandle; }
  result_t Marshal(const MarshalContext*) { return sOk; }
  result_t Demarshal(const MarshalContext* c) {
    I* fresh = nullptr;
    if (handle != 0) {
      result_t r = c->objectTable->GetProxy(handle, c->client, I::IID, reinterpret_cast<void**>(&fresh));
      if (Failed(r)) return r;
    }
    if (pointer) pointer->Release();
    pointer = fresh;
    return sOk;
  }
  uint64_t handle = 0;
  I* pointer = nullptr;
};

// "out I": the returned pointer travels as the handle of a stub registered for it.
template <class I>
struct StubOutInterface {
  using Param = I**;
  StubOutInterface() = default;
  StubOutInterface(const StubOutInterface&) = delete;
  StubOutInterface& operator=(const StubOutInterface&) = delete;
  ~StubOutInterface() {
    if (pointer) pointer->Release();
  }
  I** Arg() { return &pointer; }
  const void* OutField() const { return &handle; }
  const void* InField() const { return &handle; }
  static const FieldTypeRecord* OutType() { return &argtype::kHandle; }
  static const FieldTypeRecord* InType() { return &argtype::kPlaceholder; }
  result_t Marshal(const MarshalContext* c) {
    handle = 0;
    if (!pointer) return sOk;
    return c->objectTable->RegisterStub(I::IID, pointer, &handle);
  }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  I* pointer = nullptr;
  uint64_t handle = 0;
};

// "bytes": the received bytes in a vector; the method gets a range over them
// and may shrink it; the reply carries what the range holds then.
template <class P = byte_range_t*>
struct StubBytes {
  using Param = P;
  P Arg() {
    range = byte_range_t{bytes.data(), bytes.data() + bytes.size()};
    return &range;
  }
  const void* OutField() const { return &p; }
  const void* InField() const { return &p; }
  static const FieldTypeRecord* OutType() { return &argtype::kByteVectorPtr; }
  static const FieldTypeRecord* InType() { return &argtype::kByteVectorPtr; }
  result_t Marshal(const MarshalContext*) {
    uint8_t* first = bytes.data();
    if (range.begin != first) return eNotMatched;
    if (range.end < range.begin || range.end > first + bytes.size()) return eInvalidSize;
    bytes.resize(static_cast<uint32_t>(range.end - range.begin));
    return sOk;
  }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  byte_vector_t bytes;
  byte_vector_t* p = &bytes;
  byte_range_t range{nullptr, nullptr};
};

// "in-out& structure": local storage in a holder, through a pointer to it.
template <class S>
struct StubStructure {
  using Param = S*;
  S* Arg() { return &value; }
  const void* OutField() const { return &holderPointer; }
  const void* InField() const { return &holderPointer; }
  static const FieldTypeRecord* OutType() { return &StructureRecordsOf<S>::value.holderPointer; }
  static const FieldTypeRecord* InType() { return &StructureRecordsOf<S>::value.holderPointer; }
  result_t Marshal(const MarshalContext*) { return sOk; }
  result_t Demarshal(const MarshalContext*) { return sOk; }
  S value{};
  SerObjectPointerRecord holder{&value, S::kSerializationId, nullptr};
  SerObjectPointerRecord* holderPointer = &holder;
};

// ---------------------------------------------------------------------------
// Frames

namespace detail {

// The static entry lists of one block type, result first.
template <std::size_t N>
struct ArgLists {
  ArgEntry out[N + 2];
  ArgEntry in[N + 2];
};

inline uint32_t OffsetIn(const void* block, const void* field) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(field) - static_cast<const uint8_t*>(block));
}

template <class Block, class Tuple, std::size_t... Is>
ArgLists<sizeof...(Is)> MakeArgLists(const Block& block, const Tuple& cells, const FieldTypeRecord* resultOut,
                                     const FieldTypeRecord* resultIn, std::index_sequence<Is...>) {
  ArgLists<sizeof...(Is)> lists{};
  const uint32_t resultOffset = OffsetIn(&block, &block.resultPointer);
  lists.out[0] = ArgEntry{resultOut, resultOffset};
  lists.in[0] = ArgEntry{resultIn, resultOffset};
  ((lists.out[Is + 1] = ArgEntry{std::get<Is>(cells).OutType(), OffsetIn(&block, std::get<Is>(cells).OutField())}),
   ...);
  ((lists.in[Is + 1] = ArgEntry{std::get<Is>(cells).InType(), OffsetIn(&block, std::get<Is>(cells).InField())}),
   ...);
  lists.out[sizeof...(Is) + 1] = ArgEntry{nullptr, 0};
  lists.in[sizeof...(Is) + 1] = ArgEntry{nullptr, 0};
  return lists;
}

template <class Tuple, class F, std::size_t... Is>
result_t ForEachCell(Tuple& cells, F&& f, std::index_sequence<Is...>) {
  result_t r = sOk;
  // Stops at the first failure.
  (void)((Succeeded(r = f(std::get<Is>(cells)))) && ...);
  return r;
}

}  // namespace detail

// The frame of a generated proxy method.
template <class... Cells>
class ProxyFrame final : public MethodArgsFrame {
 public:
  template <class... Params>
  explicit ProxyFrame(Params&&... params) : m_block(std::forward<Params>(params)...) {}
  ProxyFrame(const ProxyFrame&) = delete;
  ProxyFrame& operator=(const ProxyFrame&) = delete;

  result_t Marshal(const MarshalContext* c) override {
    return detail::ForEachCell(m_block.cells, [c](auto& cell) { return cell.Marshal(c); }, Indexes());
  }
  result_t Demarshal(const MarshalContext* c) override {
    return detail::ForEachCell(m_block.cells, [c](auto& cell) { return cell.Demarshal(c); }, Indexes());
  }
  const SerObjDescriptor* GetOutgoingDescriptor() override {
    return BuildArgsDescriptor(Lists().out, m_workspace.fields, &m_workspace.header);
  }
  const SerObjDescriptor* GetIncomingDescriptor() override {
    return BuildArgsDescriptor(Lists().in, m_workspace.fields, &m_workspace.header);
  }
  void* GetOutgoingArgs() override { return &m_block; }
  void* GetIncomingArgs() override { return &m_block; }
  void Invoke(void*) override {}

  result_t Result() const { return m_block.result; }

 private:
  using Indexes = std::index_sequence_for<Cells...>;
  struct Block {
    template <class... Params>
    explicit Block(Params&&... params) : cells(std::forward<Params>(params)...) {}
    result_t result = 0;
    result_t* resultPointer = &result;
    std::tuple<Cells...> cells;
  };
  const detail::ArgLists<sizeof...(Cells)>& Lists() const {
    static const detail::ArgLists<sizeof...(Cells)> lists =
        detail::MakeArgLists(m_block, m_block.cells, &argtype::kPlaceholder, &argtype::kInt32Ptr, Indexes());
    return lists;
  }

  Block m_block;
  ArgsDescriptorWorkspace m_workspace;
};

// The frame of a generated stub handler: calls `method` of I on the target.
template <class I, class... Cells>
class StubFrame final : public MethodArgsFrame {
 public:
  using Method = result_t (I::*)(typename Cells::Param...);
  explicit StubFrame(Method method) : m_method(method) {}
  StubFrame(const StubFrame&) = delete;
  StubFrame& operator=(const StubFrame&) = delete;

  result_t Marshal(const MarshalContext* c) override {
    return detail::ForEachCell(m_block.cells, [c](auto& cell) { return cell.Marshal(c); }, Indexes());
  }
  result_t Demarshal(const MarshalContext* c) override {
    return detail::ForEachCell(m_block.cells, [c](auto& cell) { return cell.Demarshal(c); }, Indexes());
  }
  const SerObjDescriptor* GetOutgoingDescriptor() override {
    return BuildArgsDescriptor(Lists().out, m_workspace.fields, &m_workspace.header);
  }
  const SerObjDescriptor* GetIncomingDescriptor() override {
    return BuildArgsDescriptor(Lists().in, m_workspace.fields, &m_workspace.header);
  }
  void* GetOutgoingArgs() override { return &m_block; }
  void* GetIncomingArgs() override { return &m_block; }
  // `target` is the served interface as IObject*.
  void Invoke(void* target) override {
    I* object = static_cast<I*>(static_cast<IObject*>(target));
    m_block.result = std::apply([&](auto&... cell) { return (object->*m_method)(cell.Arg()...); }, m_block.cells);
  }

 private:
  using Indexes = std::index_sequence_for<Cells...>;
  struct Block {
    result_t result = 0;
    result_t* resultPointer = &result;
    std::tuple<Cells...> cells;
  };
  const detail::ArgLists<sizeof...(Cells)>& Lists() const {
    static const detail::ArgLists<sizeof...(Cells)> lists =
        detail::MakeArgLists(m_block, m_block.cells, &argtype::kInt32Ptr, &argtype::kPlaceholder, Indexes());
    return lists;
  }

  Method m_method;
  Block m_block;
  ArgsDescriptorWorkspace m_workspace;
};

}  // namespace remote
}  // namespace yla
