#include "server/connection_manager.h"

namespace yla {
namespace remote {
namespace server_detail {

void ConnectionCloseSink::OnTimer() {
  if (!manager || !TryHoldManager()) return;
  manager->Sweep();
  manager->Release();
}

result_t ConnectionCloseSink::OnConnectionClosed(IOrpcClient* client) {
  if (!manager) return eNotInitialized;
  if (!TryHoldManager()) return eInvalidState;
  const result_t r = manager->HandleClosed(client);
  manager->Release();
  return r;
}

}  // namespace server_detail
}  // namespace remote
}  // namespace yla
