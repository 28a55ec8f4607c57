#include "rtc/chip.h"

#include "bus/diagnostics.h"

const BusProfile RTC_PROFILE = {RTC_ADDRESS, 100000, 5000};

// The power-up stamp follows the power-down stamp; both are read as one block.
static_assert(PWRUPMIN == PWRDNMIN + RTC_STAMP_SIZE, "the stamps' registers");

namespace {

// A failed transfer says nothing on BSC1. Through the kernel's adapter it
// names its errno, again only when the errno changes: the stop and tick
// waits read the chip many times over.
Status told(Status result) {
  int e = failed(result) ? bus_failure_errno() : 0;
  if (e != 0 && said_changed(Said::RtcFailure, e))
    diag_sayf_in_order("RTC at 0x%02x: %s", unsigned(RTC_ADDRESS), bus_failure_text());
  return result;
}

// Where a kernel RTC driver has the chip, its transactions fail before
// anything is sent to it.
Status rtc_transaction_begin() {
  Status result = bus_transaction_begin(RTC_PROFILE);
  // The kernel is asked only after a failure, until it has been said.
  if (failed(result) && !said_already(Said::KernelRtc) && rtc_driven_by_kernel() && said_first(Said::KernelRtc))
    diag_say("the kernel drives the RTC: use hwclock and rtcwake for it");
  return result;
}

}  // namespace

bool rtc_driven_by_kernel() { return bus_address_claimed(RTC_PROFILE.address); }

Status rtc_write_register(int reg, int value) {
  const uint8_t byte = uint8_t(value & 0xFF);
  return rtc_write_block(reg, 1, &byte);
}

Status rtc_write_block(int reg, int length, const uint8_t *bytes) {
  // The register pointer, then the values, in one transfer.
  uint8_t message[1 + RTC_TIME_BLOCK_SIZE];
  if (length < 0 || length > RTC_TIME_BLOCK_SIZE) return Status::Failed;
  message[0] = uint8_t(reg & 0xFF);
  for (int i = 0; i < length; i++) message[1 + i] = bytes[i];
  Status result = rtc_transaction_begin();
  if (succeeded(result)) result = told(bus_write(message, 1 + length));
  bus_lock_release();
  return result;
}

Status rtc_read_register(int reg, int *value) {
  uint8_t byte = 0;
  Status result = rtc_read_block(reg, 1, &byte);
  *value = byte;
  return result;
}

Status rtc_read_block(int reg, int length, uint8_t *bytes) {
  Status result = rtc_transaction_begin();
  if (succeeded(result)) {
    const uint8_t pointer = uint8_t(reg & 0xFF);
    result = told(bus_write(&pointer, 1));
    if (succeeded(result)) result = told(bus_read(bytes, length));
  }
  bus_lock_release();
  return result;
}

int bcd_encode(int value) { return (value / 10) << 4 | value % 10; }

int bcd_decode(int byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

namespace {

bool bcd_digits_ok(int byte) { return (byte & 0x0F) <= 9 && (byte >> 4) <= 9; }

// A BCD field within [low, high]; -1 when it is not one.
int bcd_field(int byte, int low, int high) {
  if (!bcd_digits_ok(byte)) return -1;
  int v = bcd_decode(byte);
  return v >= low && v <= high ? v : -1;
}

// An hours register in either form, as 0-23; -1 when it holds no hour.
int decode_hour(uint8_t byte) {
  if (byte & HOUR_12) {
    int h = bcd_field(byte & 0x1F, 1, 12);
    if (h < 0) return -1;
    return h % 12 + (byte & HOUR_PM ? 12 : 0);
  }
  return bcd_field(byte & 0x3F, 0, 23);
}

int days_in_month(int month, int year) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The chip takes every fourth year as a leap year, as 2000 to 2099 are.
  return month == 2 && year % 4 == 0 ? 29 : days[month - 1];
}

// The face value of a field, for a record that is not valid as a whole.
int loose_hour(uint8_t byte) {
  int h = decode_hour(byte);
  return h >= 0 ? h : bcd_decode(byte & 0x3F);
}

}  // namespace

void rtc_decode_time(const uint8_t *r, RtcTime *time) {
  for (int i = 0; i < RTC_TIME_BLOCK_SIZE; i++) time->registers[i] = r[i];
  const int second = bcd_field(r[RTCSEC] & 0x7F, 0, 59);
  const int minute = bcd_field(r[RTCMIN] & 0x7F, 0, 59);
  const int hour = decode_hour(r[RTCHOUR]);
  const int month = bcd_field(r[RTCMTH] & 0x1F, 1, 12);
  const int year = bcd_field(r[RTCYEAR], 0, 99);
  const int day = month > 0 && year >= 0 ? bcd_field(r[RTCDATE] & 0x3F, 1, days_in_month(month, year)) : -1;
  time->time_valid = second >= 0 && minute >= 0 && hour >= 0 && day >= 0 && month >= 0 && year >= 0;
  time->second = bcd_decode(r[RTCSEC] & 0x7F);
  time->minute = bcd_decode(r[RTCMIN] & 0x7F);
  time->hour = loose_hour(r[RTCHOUR]);
  time->weekday = bcd_decode(r[RTCWKDAY] & 0x07);
  time->day = bcd_decode(r[RTCDATE] & 0x3F);
  time->month = bcd_decode(r[RTCMTH] & 0x1F);
  time->year = bcd_decode(r[RTCYEAR]) + RTC_YEAR_FIRST;
  // ST clear stops the count at once; OSCRUN follows only some cycles later
  // (or never, on a chip that does not report it).
  time->osc_running = (r[RTCSEC] & ST) ? r[RTCWKDAY] & OSCRUN : 0;
  time->power_failed = r[RTCWKDAY] & PWRFAIL;
  time->alarm_second = bcd_decode(r[ALM0SEC] & 0x7F);
  time->alarm_minute = bcd_decode(r[ALM0MIN] & 0x7F);
  time->alarm_hour = loose_hour(r[ALM0HOUR]);
  time->alarm_weekday = r[ALM0WKDAY] & 0x07;
  time->alarm_day = bcd_decode(r[ALM0DATE] & 0x3F);
  time->alarm_month = bcd_decode(r[ALM0MTH] & 0x1F);
  time->alarm0_enabled = r[CONTROL] & ALM0EN;
  time->alarm0_flag = r[ALM0WKDAY] & ALM0IF;
}

Status rtc_read_time(RtcTime *time) {
  uint8_t r[RTC_TIME_BLOCK_SIZE];
  Status result = rtc_read_block(RTCSEC, RTC_TIME_BLOCK_SIZE, r);
  if (failed(result)) return result;
  rtc_decode_time(r, time);
  return Status::Ok;
}

bool rtc_say_if_stopped(const RtcTime &time) {
  if (time.osc_running) return false;
  diag_say("the RTC is stopped: it keeps no time and its alarm wakes nothing (set it with "
           "-rtc_set_time_from_pi)");
  return true;
}

bool rtc_time_unusable(const RtcTime &time) {
  if (rtc_say_if_stopped(time)) return true;
  if (!time.time_valid) {
    const uint8_t *r = time.registers;
    diag_sayf("the RTC holds an invalid time (registers 0x00-0x06: %02x %02x %02x %02x %02x %02x %02x; set it "
              "with -rtc_set_time_from_pi)",
              r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
    return true;
  }
  return false;
}

namespace {

RtcStamp decode_stamp(const uint8_t *b) {
  RtcStamp s;
  const int minute = bcd_field(b[0] & 0x7F, 0, 59);
  const int hour = decode_hour(b[1]);
  const int day = bcd_field(b[2] & 0x3F, 1, 31);
  // The month register's bits 7:5 hold the weekday.
  const int month = bcd_field(b[3] & 0x1F, 1, 12);
  s.valid = minute >= 0 && hour >= 0 && day >= 0 && month >= 0;
  s.minute = minute;
  s.hour = hour;
  s.day = day;
  s.month = month;
  return s;
}

}  // namespace

Status rtc_read_power_fail(RtcStamp *down, RtcStamp *up) {
  uint8_t b[2 * RTC_STAMP_SIZE];
  Status result = rtc_read_block(PWRDNMIN, 2 * RTC_STAMP_SIZE, b);
  if (failed(result)) return result;
  *down = decode_stamp(b);
  *up = decode_stamp(b + RTC_STAMP_SIZE);
  return Status::Ok;
}

Status rtc_write_time(const struct tm &local, int wkday_bits) {
  const uint8_t block[7] = {
      uint8_t(bcd_encode(local.tm_sec)),
      uint8_t(bcd_encode(local.tm_min)),
      uint8_t(bcd_encode(local.tm_hour)),
      uint8_t((local.tm_wday + 1) | wkday_bits),
      uint8_t(bcd_encode(local.tm_mday)),
      uint8_t(bcd_encode(local.tm_mon + 1)),
      uint8_t(bcd_encode(local.tm_year + 1900 - RTC_YEAR_FIRST)),
  };
  return rtc_write_block(RTCSEC, 7, block);
}
