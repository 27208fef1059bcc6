#pragma once
// Report stamps ("dd.MM.yyyy hh:mm:ss", local time) without a time-zone look-up
// per line: the offset from UTC is read once, when the stamp is reset (each run),
// and the date text is kept while the day does not change.
#include <QString>

#include <cstdint>

namespace larkspan {
namespace services {

class ReportStamp {
 public:
  ReportStamp() { Reset(); }

  // Reads the local offset from UTC again; the next stamps use it.
  void Reset();
  // The current local time in the report format.
  QString Now();
  // The local time of `utcSeconds` (seconds since 1970) in the report format.
  QString Format(int64_t utcSeconds);

 private:
  int64_t m_offset = 0;
  int64_t m_cachedDay = INT64_MIN;
  char m_date[11] = {};
};

}  // namespace services
}  // namespace larkspan
