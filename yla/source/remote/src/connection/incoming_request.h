#pragma once
#include <cstdint>

#include "protocol/frame_parser.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/types/types.h"
#include "yla/system/threads/runnable.h"

namespace yla {
namespace remote {

class FrameReceiver;

// One request received over a connection, run on the request processor.
// In the memory of the receiver's allocator.
class IncomingRequest : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  IncomingRequest(FrameReceiver* receiver, const FrameHeader& header, vector_t<uint8_t>& payload);
  ~IncomingRequest();

  result_t Run(int32_t context) override;

  uint64_t CallNumber() const { return m_callNumber; }
  // Drops the leading parent call number of a nested request.
  void DropPayloadPrefix(uint32_t count);
  // Where the request's memory goes back to.
  IAllocator* GetAllocator() const;

 private:
  // The connection counts the request as done.
  void EndOnce();

  FrameReceiver* m_receiver;  // one reference until Run ends
  [[maybe_unused]] uint32_t m_type;
  uint64_t m_callNumber;
  [[maybe_unused]] uint32_t m_announcedSize;
  vector_t<uint8_t> m_payload;
  uint64_t m_receivedAt;
  bool m_counted = false;
  bool m_ended = false;
};

}  // namespace remote
}  // namespace yla
