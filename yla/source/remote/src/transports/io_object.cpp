/*
 * Counts an object's references in its shared weak-reference block instead of in the object. The
 * last Release clears the block's pointer to the object, deletes the object and then drops the
 * object's hold on the block, which lives on for any weak holders.
 */
#include "transports/io_object.h"

namespace yla {
namespace remote {

IOObject::~IOObject() {
  // Releases the reference that Register gave weakSelf and that Unregister has not yet released.
  if (weakSelf) weakSelf->Release();
  ::yla::detail::ModuleLockDecrement();
}

void IOObject::AttachBlock(WeakReferenceBlock* block) {
  m_block = block;
  // The object's own hold on the block. Create drops its construction reference right after.
  block->AddRef();
  block->object.store(static_cast<IWeakReferenceSource*>(this));
  // The count starts at 1 for the reference that Create's caller receives.
  block->strongCount.store(1);
}

uint32_t IOObject::AddRef() { return m_block->strongCount.fetch_add(1) + 1; }

uint32_t IOObject::Release() {
  // Copied first, because delete this destroys m_block.
  WeakReferenceBlock* block = m_block;
  const uint32_t left = block->strongCount.fetch_sub(1) - 1;
  if (left == 0) {
    block->object.store(nullptr);
    delete this;
    block->Release();
  }
  return left;
}

void* IOObject::FindFace(iid_t) { return nullptr; }

result_t IOObject::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  void* face = nullptr;
  // iid 0 answers with the IIOEventHandler face. Each face handed out carries a strong reference.
  if (iid == 0 || iid == IIOEventHandler::IID)
    face = static_cast<IIOEventHandler*>(this);
  else if (iid == IWeakReferenceSource::IID)
    face = static_cast<IWeakReferenceSource*>(this);
  else
    face = FindFace(iid);
  if (!face) {
    *out = nullptr;
    return eNoInterface;
  }
  AddRef();
  *out = face;
  return sOk;
}

result_t IOObject::GetWeakReference(IWeakReference** out) {
  if (!out) return eInvalidArgument;
  // Adds a block reference, not a strong one, so the holder does not keep the object alive.
  m_block->AddRef();
  *out = m_block;
  return sOk;
}

}  // namespace remote
}  // namespace yla
