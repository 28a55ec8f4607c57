#include "sim/rtc.h"

namespace {

constexpr uint8_t RTCSEC = 0x00, RTCMIN = 0x01, RTCHOUR = 0x02, RTCWKDAY = 0x03, RTCDATE = 0x04,
                  RTCMTH = 0x05, RTCYEAR = 0x06, CONTROL = 0x07, ALM0SEC = 0x0A, ALM0MIN = 0x0B,
                  ALM0HOUR = 0x0C, ALM0WKDAY = 0x0D, ALM0DATE = 0x0E, ALM0MTH = 0x0F;
constexpr uint8_t ST = 0x80;
constexpr uint8_t OSCRUN = 0x20;
constexpr uint8_t PWRFAIL = 0x10;
constexpr uint8_t LPYR = 0x20;
constexpr uint8_t ALM0EN = 0x10;
constexpr uint8_t ALM0IF = 0x08;

int bcd_value(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }
uint8_t bcd_byte(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// The chip's leap-year rule holds for 2001 to 2399: every fourth year.
bool leap(uint8_t year_reg) { return bcd_value(year_reg) % 4 == 0; }

int month_days(int month, bool leap_year) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  return month == 2 && leap_year ? 29 : days[month - 1];
}

void update_lpyr(uint8_t *r) {
  r[RTCMTH] = leap(r[RTCYEAR]) ? (r[RTCMTH] | LPYR) : (r[RTCMTH] & ~LPYR);
}

void check_alarm0(uint8_t *r) {
  if (!(r[CONTROL] & ALM0EN)) return;
  bool sec = (r[RTCSEC] & 0x7F) == (r[ALM0SEC] & 0x7F);
  bool min = (r[RTCMIN] & 0x7F) == (r[ALM0MIN] & 0x7F);
  bool hour = (r[RTCHOUR] & 0x3F) == (r[ALM0HOUR] & 0x3F);
  bool wday = (r[RTCWKDAY] & 0x07) == (r[ALM0WKDAY] & 0x07);
  bool date = (r[RTCDATE] & 0x3F) == (r[ALM0DATE] & 0x3F);
  bool month = (r[RTCMTH] & 0x1F) == (r[ALM0MTH] & 0x1F);
  bool match = false;
  switch ((r[ALM0WKDAY] >> 4) & 7) {
    case 0: match = sec; break;
    case 1: match = min; break;
    case 2: match = hour; break;
    case 3: match = wday; break;
    case 4: match = date; break;
    case 7: match = sec && min && hour && wday && date && month; break;
    default: break;  // reserved masks never match
  }
  if (match) r[ALM0WKDAY] |= ALM0IF;
}

void tick(uint8_t *r) {
  int s = bcd_value(r[RTCSEC] & 0x7F) + 1;
  if (s < 60) {
    r[RTCSEC] = (r[RTCSEC] & ST) | bcd_byte(s);
  } else {
    r[RTCSEC] &= ST;
    int m = bcd_value(r[RTCMIN] & 0x7F) + 1;
    if (m < 60) {
      r[RTCMIN] = (r[RTCMIN] & 0x80) | bcd_byte(m);
    } else {
      r[RTCMIN] &= 0x80;
      int h = bcd_value(r[RTCHOUR] & 0x3F) + 1;
      if (h < 24) {
        r[RTCHOUR] = (r[RTCHOUR] & 0xC0) | bcd_byte(h);
      } else {
        r[RTCHOUR] &= 0xC0;
        // The weekday counter rolls on its own, with no tie to the date.
        int wd = r[RTCWKDAY] & 0x07;
        wd = wd >= 7 ? 1 : wd + 1;
        r[RTCWKDAY] = (r[RTCWKDAY] & ~0x07) | wd;
        int month = bcd_value(r[RTCMTH] & 0x1F);
        int day = bcd_value(r[RTCDATE] & 0x3F) + 1;
        if (day <= month_days(month, leap(r[RTCYEAR]))) {
          r[RTCDATE] = (r[RTCDATE] & 0xC0) | bcd_byte(day);
        } else {
          r[RTCDATE] = (r[RTCDATE] & 0xC0) | 0x01;
          if (++month > 12) {
            month = 1;
            r[RTCYEAR] = bcd_byte((bcd_value(r[RTCYEAR]) + 1) % 100);
          }
          r[RTCMTH] = (r[RTCMTH] & 0xE0) | bcd_byte(month);
          update_lpyr(r);
        }
      }
    }
  }
  check_alarm0(r);
}

uint8_t next_pointer(uint8_t p) {
  if (p == 0x1F) return 0x00;
  if (p == 0x5F) return 0x20;
  return uint8_t(p + 1);
}

}  // namespace

void Rtc::begin(int64_t now_us) {
  last_us = now_us;
  pointer = 0;
  // A world saved between the ST clear and OSCRUN's drop: the drop is due
  // stop_us after this run starts.
  oscrun_clearing = stops && !(regs[RTCSEC] & ST) && (regs[RTCWKDAY] & OSCRUN);
  oscrun_clear_at = now_us + stop_us;
  advance(now_us);
}

void Rtc::advance(int64_t now_us) {
  if (oscrun_clearing && now_us >= oscrun_clear_at) {
    regs[RTCWKDAY] &= ~OSCRUN;
    oscrun_clearing = false;
  }
  if (now_us <= last_us) return;
  int64_t dt = now_us - last_us;
  last_us = now_us;
  if (!(regs[RTCSEC] & ST) || !ticks) return;
  phase_us += dt;
  while (phase_us >= 1000000) {
    phase_us -= 1000000;
    tick(regs);
  }
}

bool Rtc::acks_write_byte(int index, uint8_t byte) const { return index != 0 || byte <= 0x5F; }

void Rtc::write(const std::vector<uint8_t> &bytes, int64_t now_us) {
  advance(now_us);
  if (bytes.empty() || bytes[0] > 0x5F) return;
  pointer = bytes[0];
  for (size_t i = 1; i < bytes.size(); i++) {
    uint8_t v = bytes[i];
    uint8_t p = pointer;
    if (p >= 0x20) {
      sram[p - 0x20] = v;
    } else if (p == RTCSEC) {
      bool was = regs[RTCSEC] & ST, now = v & ST;
      regs[RTCSEC] = v;
      if (!was && now) {
        // The new second starts with the oscillator (see rtc.h: not known
        // for a real chip).
        phase_us = 0;
        regs[RTCWKDAY] |= OSCRUN;
        oscrun_clearing = false;
      } else if (was && !now && stops) {
        oscrun_clearing = true;
        oscrun_clear_at = now_us + stop_us;
        advance(now_us);
      }
    } else if (p == RTCWKDAY) {
      // OSCRUN is the chip's; PWRFAIL can only be cleared, and clearing it
      // clears the power-down and power-up stamps (0x18 to 0x1F).
      if ((regs[p] & PWRFAIL) && !(v & PWRFAIL))
        for (int s = 0x18; s <= 0x1F; s++) regs[s] = 0;
      regs[p] = (v & ~(OSCRUN | PWRFAIL)) | (regs[p] & OSCRUN) | (regs[p] & v & PWRFAIL);
    } else if (p == RTCMTH) {
      regs[p] = (v & ~LPYR) | (regs[p] & LPYR);
    } else if (p == RTCYEAR) {
      regs[p] = v;
      update_lpyr(regs);
    } else {
      regs[p] = v;
    }
    pointer = next_pointer(p);
  }
}

std::vector<uint8_t> Rtc::read(int n, int64_t now_us) {
  advance(now_us);
  std::vector<uint8_t> out;
  out.reserve(n > 0 ? n : 0);
  for (int i = 0; i < n; i++) {
    out.push_back(pointer >= 0x20 ? sram[pointer - 0x20] : regs[pointer]);
    pointer = next_pointer(pointer);
  }
  return out;
}

void rtc_set_running_time(Rtc &rtc, const struct tm &tm) {
  uint8_t *r = rtc.regs;
  for (int i = 0; i < 32; i++) r[i] = 0;
  r[RTCSEC] = ST | bcd_byte(tm.tm_sec % 60);
  r[RTCMIN] = bcd_byte(tm.tm_min);
  r[RTCHOUR] = bcd_byte(tm.tm_hour);
  r[RTCWKDAY] = OSCRUN | uint8_t(tm.tm_wday + 1);
  r[RTCDATE] = bcd_byte(tm.tm_mday);
  r[RTCMTH] = bcd_byte(tm.tm_mon + 1);
  r[RTCYEAR] = bcd_byte(((tm.tm_year + 1900 - 2000) % 100 + 100) % 100);
  update_lpyr(r);
}

bool rtc_alarm0_flag(const Rtc &rtc) { return (rtc.regs[CONTROL] & ALM0EN) && (rtc.regs[ALM0WKDAY] & ALM0IF); }
