/*
 * Runs a shell command for the simulated Pi by logging it, acting on one form of date command and
 * returning a preset exit status. sim_shell records the command first, so the trace carries the
 * time before any change. parse_date_command then splits the text into calendar fields and an
 * optional zone, and a valid result moves the shared sim->unix_base_us.
 */
#include "sim/shell.h"

#include "sim/state.h"

namespace {

bool digits(const std::string &s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

// `date -s +%Y%m%d%T -s "YYYYMMDD H:M:S"`: the last -s sets the local time;
// with " +HHMM" or " -HHMM" after the seconds, the time at that UTC offset,
// `*offset_s` (else left as it is).
bool parse_date_command(const std::string &cmd, struct tm *tm, long *offset_s) {
  static const std::string head = "date -s +%Y%m%d%T -s \"";
  // The prefix itself ends in a quote; the two extra characters make sure that the closing quote
  // is another one, with text before it.
  if (cmd.compare(0, head.size(), head) != 0 || cmd.size() < head.size() + 2 || cmd.back() != '"') return false;
  std::string arg = cmd.substr(head.size(), cmd.size() - head.size() - 1);
  if (arg.size() < 9 || !digits(arg, 0, 8) || arg[8] != ' ') return false;
  int field[3];
  size_t pos = 9;
  for (int i = 0; i < 3; i++) {
    size_t start = pos;
    while (pos < arg.size() && arg[pos] >= '0' && arg[pos] <= '9' && pos - start < 2) pos++;
    if (pos == start) return false;
    field[i] = std::stoi(arg.substr(start, pos - start));
    if (i < 2) {
      if (pos >= arg.size() || arg[pos] != ':') return false;
      pos++;
    }
  }
  bool zoned = false;
  long zone = 0;
  if (pos + 6 == arg.size() && arg[pos] == ' ' && (arg[pos + 1] == '+' || arg[pos + 1] == '-') &&
      digits(arg, pos + 2, 4)) {
    zone = std::stol(arg.substr(pos + 2, 2)) * 3600 + std::stol(arg.substr(pos + 4, 2)) * 60;
    if (arg[pos + 1] == '-') zone = -zone;
    zoned = true;
    pos += 6;
  }
  if (pos != arg.size()) return false;
  // Outputs are written once the whole text has matched, so a refused command changes neither.
  if (zoned) *offset_s = zone;
  *tm = {};
  tm->tm_year = std::stoi(arg.substr(0, 4)) - 1900;
  tm->tm_mon = std::stoi(arg.substr(4, 2)) - 1;
  tm->tm_mday = std::stoi(arg.substr(6, 2));
  tm->tm_hour = field[0];
  tm->tm_min = field[1];
  tm->tm_sec = field[2];
  tm->tm_isdst = -1;
  return true;
}

int sim_shell(const std::string &cmd) {
  sim->bus.record({{"op", "shell"}, {"t_us", sim_unix_us()}, {"command", cmd}, {"exit", sim->world.shell_exit}});
  struct tm tm {};
  // Outside what four digits can give: 9999 is 99 * 3600 + 99 * 60 = 362340 seconds.
  const long NO_ZONE = -1000000;
  long zone = NO_ZONE;
  if (parse_date_command(cmd, &tm, &zone)) {
    // mktime and timegm normalise their argument in place, so this copy keeps the fields as asked
    // for.
    struct tm want = tm;
    // With a zone, 10:00:00 +0100 gives 36000 - 3600 = 32400 seconds into the UTC day.
    time_t t = zone == NO_ZONE ? mktime(&tm) : timegm(&tm) - zone;
    // GNU date refuses a time that does not exist (2026-02-30, 25:00:00).
    bool valid = t != time_t(-1) && tm.tm_year == want.tm_year && tm.tm_mon == want.tm_mon &&
                 tm.tm_mday == want.tm_mday && tm.tm_hour == want.tm_hour && tm.tm_min == want.tm_min &&
                 tm.tm_sec == want.tm_sec;
    int64_t now_us = int64_t(t) * 1000000;
    if (valid && now_us >= MIN_UNIX_US && now_us <= MAX_UNIX_US)
      sim->unix_base_us = now_us - sim_elapsed_ns() / 1000;
  }
  return sim->world.shell_exit;
}
