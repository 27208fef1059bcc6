#pragma once
// Small stand-ins for the services a locator hands out, for tests.
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "yla/rtl/object/interfaces.h"

namespace yla {
namespace testing {

// Records the order in which services were released.
struct ReleaseLog {
  std::mutex mutex;
  std::vector<std::string> released;
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mutex);
    released.push_back(s);
  }
};

// A malloc allocator that counts blocks and can be told to fail.
class CountingAllocator : public IAllocator {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    uint32_t r = --refs;
    if (log) log->Add("allocator");
    return r;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == 0 || iid == IAllocator::IID) {
      *out = static_cast<IAllocator*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  void* Alloc(uint32_t size) override {
    if (failAlloc) return nullptr;
    ++allocs;
    return std::malloc(size);
  }
  void* Realloc(void* block, uint32_t size) override { return std::realloc(block, size); }
  void Free(void* block) override {
    if (block) ++frees;
    std::free(block);
  }

  std::atomic<uint32_t> refs{1};
  std::atomic<int> allocs{0};
  std::atomic<int> frees{0};
  bool failAlloc = false;
  ReleaseLog* log = nullptr;
};

// Keeps every committed message as text with its level.
class CapturingTracer : public ITracer {
 public:
  struct Line {
    int32_t level;
    std::string text;
  };

  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    uint32_t r = --refs;
    if (log) log->Add("tracer");
    return r;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == 0 || iid == ITracer::IID) {
      *out = static_cast<ITracer*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  result_t BeginMessage(int32_t level, char** buffer, uint32_t size) override {
    if (!buffer) return eInvalidArgument;
    // A level not traced is turned away without the lock, as a service's tracer does.
    if (!*buffer && level > maxLevel.load(std::memory_order_relaxed)) return eNotMatched;
    std::lock_guard<std::mutex> g(mutex);
    if (!*buffer) {
      *buffer = static_cast<char*>(std::malloc(size));
      if (!*buffer) return eOutOfMemory;
      levels[*buffer] = level;
      return sOk;
    }
    int32_t kept = levels[*buffer];
    levels.erase(*buffer);
    char* grown = static_cast<char*>(std::realloc(*buffer, size));
    if (!grown) {
      std::free(*buffer);
      *buffer = nullptr;
      return eOutOfMemory;
    }
    *buffer = grown;
    levels[grown] = kept;
    return sOk;
  }
  result_t CommitMessage(char* buffer, int32_t length) override {
    std::lock_guard<std::mutex> g(mutex);
    std::string text = length < 0 ? std::string(buffer) : std::string(buffer, static_cast<size_t>(length));
    lines.push_back({levels[buffer], text});
    levels.erase(buffer);
    std::free(buffer);
    return sOk;
  }

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> g(mutex);
    return lines;
  }
  // Forgets the lines kept so far: a fuzz target keeps none from one input to the next.
  void Clear() {
    std::lock_guard<std::mutex> g(mutex);
    std::vector<Line>().swap(lines);
  }

  std::atomic<uint32_t> refs{1};
  std::atomic<int32_t> maxLevel{1000};
  ReleaseLog* log = nullptr;

 private:
  std::mutex mutex;
  std::map<char*, int32_t> levels;
  std::vector<Line> lines;
};

// Answers IAllocator and, when present, ITracer; counts its own references.
class FakeLocator : public IServiceLocator {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    uint32_t r = --refs;
    if (log) log->Add("locator");
    return r;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == 0 || iid == IServiceLocator::IID) {
      *out = static_cast<IServiceLocator*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  result_t GetInterface(iid_t iid, clsid_t, void** out) override {
    if (iid == IAllocator::IID && allocator) return allocator->QueryInterface(iid, out);
    if (iid == ITracer::IID && tracer) return tracer->QueryInterface(iid, out);
    *out = nullptr;
    return eNotFound;
  }

  std::atomic<uint32_t> refs{1};
  CountingAllocator* allocator = nullptr;
  CapturingTracer* tracer = nullptr;
  ReleaseLog* log = nullptr;
};

// A locator with its own allocator and tracer.
struct TestServices {
  CountingAllocator allocator;
  CapturingTracer tracer;
  FakeLocator locator;
  TestServices() {
    locator.allocator = &allocator;
    locator.tracer = &tracer;
  }
};

}  // namespace testing
}  // namespace yla
