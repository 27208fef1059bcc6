/*
 * ReportStamp::Format shifts UTC seconds by the offset that Reset read and splits them into a day
 * count and the seconds of that day. It rebuilds the date text only when the day count differs
 * from the cached one. Reset clears that cache, so a new offset takes effect at the next stamp.
 */
#include "services/report/report_stamp.h"

#include <time.h>

namespace larkspan {
namespace services {

namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t* year, unsigned* month, unsigned* day) {
  // Worked example: z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so day 1, month 1
  // and year 369 + 1600 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

void Two(char* out, unsigned value) {
  // Only the last two digits of value are written.
  out[0] = static_cast<char>('0' + value / 10 % 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

void ReportStamp::Reset() {
  const time_t now = time(nullptr);
  struct tm local {};
  m_offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
  m_cachedDay = INT64_MIN;
}

QString ReportStamp::Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Format(now.tv_sec);
}

QString ReportStamp::Format(int64_t utcSeconds) {
  const int64_t local = utcSeconds + m_offset;
  int64_t days = local / 86400;
  int64_t seconds = local % 86400;
  // Division truncates toward zero: utcSeconds -1 with offset 0 gives days 0 and seconds -1,
  // corrected here to day -1 at 86399, that is 31.12.1969 23:59:59.
  if (seconds < 0) {
    seconds += 86400;
    --days;
  }
  if (days != m_cachedDay) {
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    Two(m_date, day);
    m_date[2] = '.';
    Two(m_date + 3, month);
    m_date[5] = '.';
    // Negative years print as 0000; years past 9999 keep their last four digits.
    const unsigned y = static_cast<unsigned>(year < 0 ? 0 : year % 10000);
    Two(m_date + 6, y / 100);
    Two(m_date + 8, y % 100);
    m_cachedDay = days;
  }
  char text[19];
  for (int i = 0; i < 10; ++i) text[i] = m_date[i];
  text[10] = ' ';
  const unsigned s = static_cast<unsigned>(seconds);
  Two(text + 11, s / 3600);
  text[13] = ':';
  Two(text + 14, s / 60 % 60);
  text[16] = ':';
  Two(text + 17, s % 60);
  return QString::fromLatin1(text, 19);
}

}  // namespace services
}  // namespace larkspan
