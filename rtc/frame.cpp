#include "rtc/frame.h"

#include "bus/diagnostics.h"
#include "platform/atomic_file.h"
#include "platform/platform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// No zone lies further than this from UTC.
constexpr long MAX_OFFSET_S = 18 * 3600;

// Creates the record's folder (one level: the package's state folder).
void make_parent(const char *path) {
  char dir[PATH_MAX];
  if (snprintf(dir, sizeof dir, "%s", path) >= int(sizeof dir)) return;
  char *slash = strrchr(dir, '/');
  if (!slash || slash == dir) return;
  *slash = 0;
  mkdir(dir, 0755);
}

// The record replaced as a whole: a power cut leaves the old record or the
// new, never half of one. Its folder is the package's own state folder,
// reached as the system names it (links included). 0 or the errno of the
// failure.
int replace_file(const char *path, const char *text) {
  make_parent(path);
  AtomicFileOutcome o = atomic_file_write_text(path, true, 0644, text);
  if (o.failed == AtomicFileStage::None) return 0;
  return o.error ? o.error : EIO;
}

}  // namespace

bool utc_offset_at(time_t t, long *offset_s) {
  struct tm local;
  if (!platform_localtime(t, &local)) return false;
  *offset_s = local.tm_gmtoff;
  return true;
}

bool rtc_offset_recorded(long *offset_s) {
  const char *path = platform_rtc_offset_path();
  if (!path) return false;
  FILE *f = fopen(path, "re");
  if (!f) {
    if (errno != ENOENT)
      diag_sayf("%s: %s (the RTC's time is taken as local time)", path, strerror(errno));
    return false;
  }
  char line[64] = {};
  bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  char *end = nullptr;
  errno = 0;
  long v = got ? strtol(line, &end, 10) : 0;
  if (!got || end == line || (*end != '\n' && *end != 0) || errno != 0 || v < -MAX_OFFSET_S ||
      v > MAX_OFFSET_S) {
    diag_sayf("%s: not a UTC offset in seconds (the RTC's time is taken as local time)",
              path);
    return false;
  }
  *offset_s = v;
  return true;
}

void rtc_offset_record(long offset_s) {
  const char *path = platform_rtc_offset_path();
  if (!path) return;
  long recorded = 0;
  // Unchanged records are not rewritten: the RTC is set every few minutes
  // by the save timer.
  if (access(path, F_OK) == 0 && rtc_offset_recorded(&recorded) && recorded == offset_s) return;
  char text[32];
  snprintf(text, sizeof text, "%ld\n", offset_s);
  int e = replace_file(path, text);
  if (e == 0) return;
  // An old record would put the next readings in a wrong frame.
  bool removed = unlink(path) == 0 || errno == ENOENT;
  diag_sayf("%s: %s (%s)", path, strerror(e),
            removed ? "the RTC's time will be taken as local time"
                    : "the record is stale: remove it");
}

long rtc_frame_offset() {
  long offset = 0;
  if (rtc_offset_recorded(&offset)) return offset;
  if (utc_offset_at(platform_time(), &offset)) return offset;
  return 0;
}

struct tm rtc_civil_tm(const RtcTime &t) {
  struct tm tm = {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return tm;
}

long long rtc_civil_seconds(const RtcTime &t) {
  struct tm tm = rtc_civil_tm(t);
  return (long long)timegm(&tm);
}

long long rtc_alarm_civil_seconds(const RtcTime &rtc, int year) {
  RtcTime at = rtc;
  at.year = year;
  at.month = rtc.alarm_month;
  at.day = rtc.alarm_day;
  at.hour = rtc.alarm_hour;
  at.minute = rtc.alarm_minute;
  at.second = rtc.alarm_second;
  return rtc_civil_seconds(at);
}

long long rtc_next_alarm_civil_seconds(const RtcTime &rtc) {
  const long long t = rtc_alarm_civil_seconds(rtc, rtc.year);
  return t < rtc_civil_seconds(rtc) ? rtc_alarm_civil_seconds(rtc, rtc.year + 1) : t;
}

bool rtc_stamp_utc(const RtcStamp &stamp, const RtcTime &now, long offset_s, long long *utc) {
  if (!stamp.valid) return false;
  RtcTime t = now;
  t.month = stamp.month;
  t.day = stamp.day;
  t.hour = stamp.hour;
  t.minute = stamp.minute;
  t.second = 0;
  if (rtc_civil_seconds(t) > rtc_civil_seconds(now)) t.year--;
  *utc = rtc_civil_seconds(t) - offset_s;
  return true;
}
