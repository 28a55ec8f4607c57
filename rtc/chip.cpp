#include "rtc/chip.h"

#include <cstdio>

const BusProfile RTC_PROFILE = {RTC_ADDRESS, 100000, 5000};

namespace {

bool kernel_rtc_told = false;
int failure_told = 0;

// A failed transfer says nothing on BSC1. Through the kernel's adapter it
// names its errno, once a run for each: the stop and tick waits read the
// chip many times over.
Status told(Status result) {
  int e = result != 0 ? bus_failure_errno() : 0;
  if (e != 0 && e != failure_told) {
    failure_told = e;
    fflush(stdout);
    fprintf(stderr, "tarnlet: RTC at 0x%02x: %s\n", unsigned(RTC_ADDRESS), bus_failure_text());
  }
  return result;
}

// Where a kernel RTC driver has the chip, its transactions fail before
// anything is sent to it.
Status rtc_transaction_begin() {
  Status result = bus_transaction_begin(RTC_PROFILE);
  if (result != 0 && !kernel_rtc_told && rtc_driven_by_kernel()) {
    kernel_rtc_told = true;
    fputs("tarnlet: the kernel drives the RTC: use hwclock and rtcwake for it\n", stderr);
  }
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
  if (length < 0 || length > RTC_TIME_BLOCK_SIZE) return 1;
  message[0] = uint8_t(reg & 0xFF);
  for (int i = 0; i < length; i++) message[1 + i] = bytes[i];
  Status result = rtc_transaction_begin();
  if (result == 0) result = told(bus_write(message, 1 + length));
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
  if (result == 0) {
    const uint8_t pointer = uint8_t(reg & 0xFF);
    result = told(bus_write(&pointer, 1));
    if (result == 0) result = told(bus_read(bytes, length));
  }
  bus_lock_release();
  return result;
}

int bcd_encode(int value) { return (value / 10) << 4 | value % 10; }

int bcd_decode(int byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

Status rtc_read_time(RtcTime *time) {
  uint8_t r[RTC_TIME_BLOCK_SIZE];
  Status result = rtc_read_block(RTCSEC, RTC_TIME_BLOCK_SIZE, r);
  if (result != 0) return result;
  time->second = bcd_decode(r[RTCSEC] & 0x7F);
  time->minute = bcd_decode(r[RTCMIN] & 0x7F);
  time->hour = bcd_decode(r[RTCHOUR] & 0x3F);
  time->weekday = bcd_decode(r[RTCWKDAY] & 0x07);
  time->day = bcd_decode(r[RTCDATE] & 0x3F);
  time->month = bcd_decode(r[RTCMTH] & 0x1F);
  time->year = bcd_decode(r[RTCYEAR]) + 2000;
  time->osc_running = r[RTCWKDAY] & OSCRUN;
  time->alarm_second = bcd_decode(r[ALM0SEC] & 0x7F);
  time->alarm_minute = bcd_decode(r[ALM0MIN] & 0x7F);
  time->alarm_hour = bcd_decode(r[ALM0HOUR] & 0x3F);
  time->alarm_day = bcd_decode(r[ALM0DATE] & 0x3F);
  time->alarm_month = bcd_decode(r[ALM0MTH] & 0x1F);
  time->alarm0_enabled = r[CONTROL] & ALM0EN;
  return 0;
}

Status rtc_write_time(const struct tm &local, int wkday_bits) {
  const uint8_t block[7] = {
      uint8_t(bcd_encode(local.tm_sec)),
      uint8_t(bcd_encode(local.tm_min)),
      uint8_t(bcd_encode(local.tm_hour)),
      uint8_t((local.tm_wday + 1) | wkday_bits),
      uint8_t(bcd_encode(local.tm_mday)),
      uint8_t(bcd_encode(local.tm_mon + 1)),
      uint8_t(bcd_encode(local.tm_year - 100)),
  };
  return rtc_write_block(RTCSEC, 7, block);
}
