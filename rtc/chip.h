// The board's MCP7940N-compatible RTC at 0x6F: its registers, the four
// register transactions, packed BCD and the decoded time record.
//
// RTC transactions are leaner than the board's: a one-byte register pointer,
// no pauses, and a failed transfer prints nothing.
#pragma once

#include "bus/bus.h"

#include <cstdint>
#include <ctime>

// The chip's fixed bus address; the board can never be given it.
constexpr int RTC_ADDRESS = 0x6F;
extern const BusProfile RTC_PROFILE;  // RTC_ADDRESS, 100000 Hz, 5000 us

// ---- registers (the chip's register numbers) --------------------------------
constexpr int RTCSEC = 0x00;     // ST, seconds
constexpr int RTCMIN = 0x01;
constexpr int RTCHOUR = 0x02;    // bit 6 clear: 24-hour form
constexpr int RTCWKDAY = 0x03;   // OSCRUN, PWRFAIL, VBATEN, weekday 1-7
constexpr int RTCDATE = 0x04;
constexpr int RTCMTH = 0x05;     // LPYR, month
constexpr int RTCYEAR = 0x06;    // 00-99
constexpr int CONTROL = 0x07;
constexpr int OSCTRIM = 0x08;
constexpr int ALM0SEC = 0x0A;
constexpr int ALM0MIN = 0x0B;
constexpr int ALM0HOUR = 0x0C;
constexpr int ALM0WKDAY = 0x0D;  // ALMPOL, ALM0MSK, ALM0IF, weekday
constexpr int ALM0DATE = 0x0E;
constexpr int ALM0MTH = 0x0F;
// The power-fail time stamps: minutes, hours, date, weekday and month, no
// seconds and no year.
constexpr int PWRDNMIN = 0x18;
constexpr int PWRUPMIN = 0x1C;
constexpr int RTC_STAMP_SIZE = 4;

// The years RTCYEAR's 00 to 99 stand for.
constexpr int RTC_YEAR_FIRST = 2000;
constexpr int RTC_YEAR_LAST = 2099;

// The registers rtc_read_time reads: 0x00 to 0x10.
constexpr int RTC_TIME_BLOCK_SIZE = 17;

// ---- bits -------------------------------------------------------------------
constexpr uint8_t ST = 0x80;          // RTCSEC: 1 = oscillator enabled
constexpr uint8_t OSCRUN = 0x20;      // RTCWKDAY, read-only: oscillator running
constexpr uint8_t PWRFAIL = 0x10;     // RTCWKDAY: the supply failed; write 0 to clear it and the stamps
constexpr uint8_t VBATEN = 0x08;      // RTCWKDAY: battery input enabled
constexpr uint8_t HOUR_12 = 0x40;     // RTCHOUR, ALM0HOUR and the stamps' hours: 12-hour form
constexpr uint8_t HOUR_PM = 0x20;     // with HOUR_12: after noon
constexpr uint8_t ALM1EN = 0x20;      // CONTROL
constexpr uint8_t ALM0EN = 0x10;      // CONTROL
constexpr uint8_t CRSTRIM = 0x04;     // CONTROL: coarse trim, OSCTRIM then acts 128 times over
constexpr uint8_t ALM0MSK_ALL = 0x70; // ALM0WKDAY: second to month all match
constexpr uint8_t ALM0IF = 0x08;      // ALM0WKDAY: alarm 0 matched; write 0 to clear

// The decoded registers 0x00 to 0x10, as far as the tool reads them. The
// flag fields hold the masked bit itself (0x20, 0x10), not 0 or 1.
// `osc_running` counts the oscillator as running only with both ST and
// OSCRUN set: a chip whose ST was cleared holds a frozen time even while
// OSCRUN still shows the last cycles.
struct RtcTime {
  int second;
  int minute;
  int hour;
  int weekday;
  int day;
  int month;
  int year;  // full year, 2000-2099
  int osc_running;
  int alarm_second;
  int alarm_minute;
  int alarm_hour;
  int alarm_day;
  int alarm_month;
  int alarm0_enabled;
  int alarm_weekday;
  int alarm0_flag;   // ALM0IF
  int power_failed;  // PWRFAIL
  // Whether every time field holds valid BCD within its range (the 12-hour
  // form decoded into `hour`); a reset or another program can leave
  // registers that do not.
  bool time_valid;
  uint8_t registers[RTC_TIME_BLOCK_SIZE];  // as read
};

// A power-fail time stamp, in the RTC's frame; false `valid` for registers
// that hold no date.
struct RtcStamp {
  int month, day, hour, minute;
  bool valid;
};
// Reads the power-down and power-up stamps (registers 0x18 to 0x1F).
Status rtc_read_power_fail(RtcStamp *down, RtcStamp *up);

// Whether a kernel RTC driver has claimed the chip (an i2c-rtc overlay,
// where the kernel owns the bus). Its transactions then fail at their start,
// "Error: I2C init error", with nothing sent to it.
bool rtc_driven_by_kernel();

Status rtc_write_register(int reg, int value);
// Writes `length` bytes (at most RTC_TIME_BLOCK_SIZE) into registers reg,
// reg + 1, ... in one transfer; the chip advances its pointer itself.
Status rtc_write_block(int reg, int length, const uint8_t *bytes);
// `value` receives 0-255.
Status rtc_read_register(int reg, int *value);
Status rtc_read_block(int reg, int length, uint8_t *bytes);

int bcd_encode(int value);
// No digit test: a nibble above 9 counts with its face value.
int bcd_decode(int byte);

// Leaves `time` unwritten when the read fails.
Status rtc_read_time(RtcTime *time);
// Fills `time` from the 17 registers from 0x00 on.
void rtc_decode_time(const uint8_t *registers, RtcTime *time);
// Says on standard error that the RTC is stopped, the same words wherever
// it is read; false when it runs.
bool rtc_say_if_stopped(const RtcTime &time);
// Says on standard error why the RTC's time cannot be used: stopped, or not
// a valid time. False when it can be used.
bool rtc_time_unusable(const RtcTime &time);
// Writes `local` into RTCSEC to RTCYEAR with ST clear, so that a stopped
// oscillator stays stopped: 24-hour form, weekday 1-7 with 1 for Sunday,
// year 2000-2099. `wkday_bits` go into RTCWKDAY with the weekday.
Status rtc_write_time(const struct tm &local, int wkday_bits);
