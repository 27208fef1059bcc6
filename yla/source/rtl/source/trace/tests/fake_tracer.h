#pragma once
// A capturing ITracer for tests: keeps committed texts, the levels of opened
// messages and the sizes of growth requests.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "yla/rtl/object/interfaces.h"

namespace yla_test {

class FakeTracer : public yla::ITracer {
 public:
  int32_t maxLevel = 1000;
  // Growth to more than this many bytes fails.
  uint32_t growthLimit = UINT32_MAX;
  std::vector<std::string> committed;
  std::vector<int32_t> openedLevels;
  std::vector<uint32_t> growthSizes;
  int32_t refs = 1;

  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t, void**) override { return yla::eNoInterface; }

  yla::result_t BeginMessage(int32_t level, char** buffer, uint32_t size) override {
    if (!buffer) return yla::eInvalidArgument;
    if (!*buffer) {
      if (level > maxLevel) return yla::eNotMatched;
      openedLevels.push_back(level);
      *buffer = static_cast<char*>(std::malloc(size));
      std::memset(*buffer, '#', size);  // nothing may rely on a NUL
      return yla::sOk;
    }
    growthSizes.push_back(size);
    if (size > growthLimit) {
      std::free(*buffer);
      *buffer = nullptr;
      return yla::eOutOfMemory;
    }
    *buffer = static_cast<char*>(std::realloc(*buffer, size));
    return yla::sOk;
  }

  yla::result_t CommitMessage(char* buffer, int32_t length) override {
    committed.emplace_back(buffer, static_cast<size_t>(length));
    std::free(buffer);
    return yla::sOk;
  }
};

}  // namespace yla_test
