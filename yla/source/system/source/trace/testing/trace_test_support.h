#pragma once
// Shared pieces of the trace tests: a fake clock, a temporary folder, a
// capturing channel and record builders.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "yla/system/trace/trace_interfaces.h"
#include "yla/util/datetime.h"
#include "testing/temp_folder.h"

namespace yla {
namespace testing {

// A settable real-time clock for RealtimeClockNow; restores the real one on exit.
class FakeClock {
 public:
  FakeClock() { m_previous = datetime::SetClockSource(&Read); }
  ~FakeClock() {
    datetime::SetClockSource(m_previous);
    Fail(false);
  }
  // Seconds and nanoseconds since 1970 in UTC.
  static void Set(int64_t seconds, long nanoseconds = 0) {
    s_seconds = seconds;
    s_nanoseconds = nanoseconds;
  }
  static void Advance(int64_t seconds) { s_seconds += seconds; }
  static void Fail(bool fail) { s_fail = fail; }

 private:
  static int Read(clockid_t, struct timespec* ts) {
    if (s_fail) return -1;
    ts->tv_sec = static_cast<time_t>(s_seconds.load());
    ts->tv_nsec = s_nanoseconds.load();
    return 0;
  }
  datetime::ClockSource m_previous;
  static inline std::atomic<int64_t> s_seconds{0};
  static inline std::atomic<long> s_nanoseconds{0};
  static inline std::atomic<bool> s_fail{false};
};

// Local time is UTC in these tests, so expected texts do not depend on the host.
inline void UseUtc() {
  setenv("TZ", "UTC0", 1);
  tzset();
}

// UTC seconds of a calendar date-time.
inline int64_t UtcSeconds(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t));
}

class TempDir {
 public:
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  static void RemoveAll(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* e = readdir(dir)) {
          const std::string name = e->d_name;
          if (name != "." && name != "..") RemoveAll(path + "/" + name);
        }
        closedir(dir);
      }
      rmdir(path.c_str());
    } else {
      unlink(path.c_str());
    }
  }
  // Names in the folder, sorted.
  std::vector<std::string> List(const std::string& sub = "") const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(sub.empty() ? m_path.c_str() : (m_path + "/" + sub).c_str())) {
      while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  larkspan_testing::TempFolder m_folder{"yla_trace_"};
  std::string m_path = m_folder.Path();
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

inline std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A record as the tracer makes it, with the given prefix and body.
struct RecordText {
  std::string prefix;
  std::string body;
  std::string category;
  TraceRecord record{};

  RecordText(std::string p, std::string b, uint32_t level = 700) : prefix(std::move(p)), body(std::move(b)) {
    record.level = level;
    record.processId = 1;
    record.threadId = 2;
    record.time = datetime::kEpochDifference;
    Bind();
  }
  RecordText(const RecordText&) = delete;
  // Points the ranges at this object's texts; an empty prefix stays null.
  const TraceRecord* Bind() {
    record.messageBegin = record.bodyBegin = body.data();
    record.messageEnd = record.bodyEnd = body.data() + body.size();
    record.prefixBegin = prefix.empty() ? nullptr : prefix.data();
    record.prefixEnd = prefix.empty() ? nullptr : prefix.data() + prefix.size();
    record.categoryBegin = category.empty() ? nullptr : category.data();
    record.categoryEnd = category.empty() ? nullptr : category.data() + category.size();
    return &record;
  }
};

// A channel that keeps copies of what it is given and answers a set result.
class CapturingChannel : public ITraceChannel {
 public:
  struct Seen {
    std::string prefix;
    std::string body;
    std::string message;
    TraceRecord record;
  };
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == 0 || iid == ITraceChannel::IID) {
      *out = static_cast<ITraceChannel*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  result_t Write(const TraceRecord* r) override {
    std::lock_guard<std::mutex> g(mutex);
    auto text = [](const char* b, const char* e) { return b && e > b ? std::string(b, e) : std::string(); };
    seen.push_back({text(r->prefixBegin, r->prefixEnd), text(r->bodyBegin, r->bodyEnd),
                    text(r->messageBegin, r->messageEnd), *r});
    if (order) order->push_back(name);
    return answer;
  }
  std::vector<Seen> Records() {
    std::lock_guard<std::mutex> g(mutex);
    return seen;
  }

  std::atomic<uint32_t> refs{1};
  result_t answer = sOk;
  std::string name;
  std::vector<std::string>* order = nullptr;
  std::mutex mutex;
  std::vector<Seen> seen;
};

}  // namespace testing
}  // namespace yla
