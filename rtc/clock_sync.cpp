#include "rtc/clock_sync.h"

#include "board/link.h"
#include "board/registers.h"
#include "platform/platform.h"
#include "rtc/chip.h"

#include <cstdio>
#include <ctime>

namespace {

// OSCRUN clears about 32 oscillator cycles (1 ms) after ST is cleared.
constexpr int STOP_POLLS = 100;
constexpr unsigned STOP_POLL_US = 10000;

// Waits for OSCRUN to clear; true when it did, with the RTCWKDAY byte of the
// read that showed it. A failed read counts as still running.
bool wait_for_stop(Status *status, int *wkday) {
  for (int i = 0; i < STOP_POLLS; i++) {
    int value = 0;
    Status read = rtc_read_register(RTCWKDAY, &value);
    *status |= read;
    if (read == 0 && (value & OSCRUN) == 0) {
      *wkday = value;
      return true;
    }
    platform_usleep(STOP_POLL_US);
  }
  return false;
}

}  // namespace

Status rtc_alarms_off() {
  int control = 0;
  Status status = rtc_read_register(CONTROL, &control);
  // Without a value read there is nothing to write back.
  if (status == 0) status |= rtc_write_register(CONTROL, control & ~(ALM1EN | ALM0EN));
  status |= rtc_write_register(ALM0WKDAY, 0x00);
  return status;
}

Status rtc_set_from_system(int trim) {
  Status status = rtc_write_register(RTCSEC, 0x00);
  int wkday = 0;
  if (!wait_for_stop(&status, &wkday)) return 1;

  struct tm now;
  if (!platform_localtime(platform_time(), &now)) return 1;
  const uint8_t block[8] = {
      uint8_t(RTCSEC),
      uint8_t(bcd_encode(now.tm_sec)),
      uint8_t(bcd_encode(now.tm_min)),
      uint8_t(bcd_encode(now.tm_hour)),
      // A battery-backed chip whose battery input is switched off loses its
      // time at the next power cut: VBATEN stays as the chip had it.
      uint8_t((now.tm_wday + 1) | (wkday & VBATEN)),
      uint8_t(bcd_encode(now.tm_mday)),
      uint8_t(bcd_encode(now.tm_mon + 1)),
      uint8_t(bcd_encode(now.tm_year - 100)),
  };
  status |= rtc_write_block(8, block);
  status |= rtc_write_register(OSCTRIM, trim);
  status |= rtc_alarms_off();
  status |= rtc_write_register(CONTROL, 0x00);
  status |= rtc_write_register(RTCSEC, ST | block[1]);
  return status;
}

Status rtc_copy_to_system() {
  RtcTime rtc;
  Status status = rtc_read_time(&rtc);
  if (status != 0) return status;
  if (!rtc.osc_running) {
    puts("Error: RTC is not running");
    return 1;
  }
  char command[96];
  snprintf(command, sizeof command, "date -s +%%Y%%m%%d%%T -s \"%d%02d%02d %d:%d:%d\"", rtc.year,
           rtc.month, rtc.day, rtc.hour, rtc.minute, rtc.second);
  // What date prints must come out before the lines printed after it.
  fflush(stdout);
  return platform_system(command) == 0 ? 0 : 1;
}

Status rtc_set_time_from_pi_command() {
  uint8_t trim = 0;
  Status status = board_read(REG_RTC_TRIM, 1, &trim, BoardMode::Application);
  if (status != 0) {
    puts("Error: Read Failed");
    return status;
  }
  if (rtc_set_from_system(trim) != 0) {
    puts("Error: Failed to update RTC time");
    return 1;
  }
  puts("RTC time updated");
  return 0;
}

Status rtc_copy_time_to_pi_command() {
  if (rtc_copy_to_system() != 0) {
    puts("Error: Failed to update system time");
    return 1;
  }
  puts("System time updated from RTC");
  return 0;
}

Status rtc_status_command() {
  uint8_t sources = 0;
  Status status = board_read(REG_WAKE_SOURCES, 1, &sources, BoardMode::Application);
  RtcTime rtc;
  status |= rtc_read_time(&rtc);
  if (status != 0) {
    puts("Error: Read Failed");
    return status;
  }
  puts("Time format\tyyyy:mm:dd:hh:mm:ss");
  if (rtc.osc_running)
    printf("RTC Time\t%04d:%02d:%02d:%02d:%02d:%02d\n", rtc.year, rtc.month, rtc.day, rtc.hour,
           rtc.minute, rtc.second);
  else
    puts("RTC\t\tOff");
  // An alarm the board does not take as a wake-up source wakes nothing.
  if (rtc.alarm0_enabled && (sources & WAKE_RTC))
    printf("Alarm\t\t----:%02d:%02d:%02d:%02d:%02d\n", rtc.alarm_month, rtc.alarm_day,
           rtc.alarm_hour, rtc.alarm_minute, rtc.alarm_second);
  else
    puts("Alarm\t\tOff");
  return 0;
}
