// A module whose live-object count the test sets, for the unloading rule; it
// counts how often the host asks whether it can go.
#include <cstdint>

namespace {
int g_busy = 0;
int g_asked = 0;
}

extern "C" __attribute__((visibility("default"))) int32_t ylaGetObjectFactory(void*, uint32_t, void** out) {
  if (out) *out = nullptr;
  return static_cast<int32_t>(0x80004001u);
}
extern "C" __attribute__((visibility("default"))) int ylaCanUnloadModule() {
  ++g_asked;
  return g_busy;
}
extern "C" __attribute__((visibility("default"))) void larkspanSetBusy(int busy) { g_busy = busy; }
extern "C" __attribute__((visibility("default"))) int larkspanTakeAsked() {
  const int asked = g_asked;
  g_asked = 0;
  return asked;
}
