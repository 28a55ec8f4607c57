// The simulated MCP7940N: its calendar, the sub-second phase, OSCRUN, the
// register pointer and the alarm-0 flag, driven directly and through a run.
#include "sim/rtc.h"
#include "tests/harness.h"
#include "tests/rtc_worlds.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The chip's clock is driven in microseconds, and the times passed to begin, write, read and
// advance are points on one timeline, not durations.
constexpr int64_t SECOND = 1000000;

// A running chip at `d`, RTCWKDAY holding `wkday_bits` besides the weekday.
Rtc running_chip(const RtcDate &d, int wkday_bits = 0x20) {
  Rtc rtc;
  std::vector<int> regs = rtc_registers(d, wkday_bits);
  for (int i = 0; i < 32; i++) rtc.regs[i] = uint8_t(regs[i]);
  // The plain divisible-by-4 test is enough for the years a two-digit register can hold, 2000 to
  // 2099, as 2000 is itself a leap year.
  if (d.year % 4 == 0) rtc.regs[5] |= 0x20;  // LPYR
  // Starting the timeline at 0 with a fresh phase puts the first tick at exactly SECOND, which the
  // tests below count on.
  rtc.begin(0);
  return rtc;
}

std::vector<int> time_registers(const Rtc &rtc) {
  return std::vector<int>(rtc.regs, rtc.regs + 7);
}

// Expected values are BCD with flag bits on top. In the "minute" row, 08:59 becomes 0x80 (ST set,
// seconds 00) and 0x09. Both the weekday and the month read 0x23 there: OSCRUN (0x20) plus weekday
// 3, and LPYR (0x20) plus March.
TEST(SimRtc, one_second_carries_through_minutes_hours_days_months_and_years) {
  struct Case {
    const char *what;
    RtcDate before;
    std::vector<int> after;  // RTCSEC to RTCYEAR, OSCRUN and LPYR included
  };
  // year, month, day, hour, minute, second, weekday
  std::vector<Case> cases = {
      {"second", {2024, 3, 5, 7, 8, 9, 3}, {0x90, 0x08, 0x07, 0x23, 0x05, 0x23, 0x24}},
      {"minute", {2024, 3, 5, 7, 8, 59, 3}, {0x80, 0x09, 0x07, 0x23, 0x05, 0x23, 0x24}},
      {"hour", {2024, 3, 5, 7, 59, 59, 3}, {0x80, 0x00, 0x08, 0x23, 0x05, 0x23, 0x24}},
      {"day and weekday", {2024, 3, 5, 23, 59, 59, 3}, {0x80, 0x00, 0x00, 0x24, 0x06, 0x23, 0x24}},
      {"weekday 7 to 1", {2024, 3, 9, 23, 59, 59, 7}, {0x80, 0x00, 0x00, 0x21, 0x10, 0x23, 0x24}},
      {"30-day month", {2024, 4, 30, 23, 59, 59, 3}, {0x80, 0x00, 0x00, 0x24, 0x01, 0x25, 0x24}},
      {"31-day month, day 30", {2024, 5, 30, 23, 59, 59, 5}, {0x80, 0x00, 0x00, 0x26, 0x31, 0x25, 0x24}},
      {"31-day month", {2024, 5, 31, 23, 59, 59, 6}, {0x80, 0x00, 0x00, 0x27, 0x01, 0x26, 0x24}},
      {"February 2023", {2023, 2, 28, 23, 59, 59, 3}, {0x80, 0x00, 0x00, 0x24, 0x01, 0x03, 0x23}},
      {"February 2024, day 28", {2024, 2, 28, 23, 59, 59, 4}, {0x80, 0x00, 0x00, 0x25, 0x29, 0x22, 0x24}},
      {"February 2024, day 29", {2024, 2, 29, 23, 59, 59, 5}, {0x80, 0x00, 0x00, 0x26, 0x01, 0x23, 0x24}},
      {"February 2000", {2000, 2, 28, 23, 59, 59, 2}, {0x80, 0x00, 0x00, 0x23, 0x29, 0x22, 0x00}},
      // LPYR (bit 5 of RTCMTH) follows the year the chip rolls into.
      {"into a leap year", {2023, 12, 31, 23, 59, 59, 1}, {0x80, 0x00, 0x00, 0x22, 0x01, 0x21, 0x24}},
      {"out of a leap year", {2024, 12, 31, 23, 59, 59, 3}, {0x80, 0x00, 0x00, 0x24, 0x01, 0x01, 0x25}},
      {"2099 to 2000", {2099, 12, 31, 23, 59, 59, 5}, {0x80, 0x00, 0x00, 0x26, 0x01, 0x21, 0x00}},
  };

  for (const Case &c : cases) {
    Rtc rtc = running_chip(c.before, 0x20);
    // One microsecond short of the boundary the old second must still stand, so a tick that comes
    // early fails here rather than passing as a correct carry.
    rtc.advance(SECOND - 1);
    EXPECT_EQ(rtc.regs[0], 0x80 | bcd(c.before.second)) << c.what;
    rtc.advance(SECOND);
    EXPECT_EQ(time_registers(rtc), c.after) << c.what;
  }
}

TEST(SimRtc, the_weekday_roll_keeps_vbaten_and_pwrfail) {
  Rtc rtc = running_chip({2024, 3, 9, 23, 59, 59, 7}, 0x38);
  rtc.advance(SECOND);
  // 0x38 is OSCRUN, PWRFAIL and VBATEN together. Only the low three bits roll from 7 to 1, so 0x3F
  // becomes 0x39.
  EXPECT_EQ(rtc.regs[3], 0x39);
}

TEST(SimRtc, the_phase_carries_over_stands_still_while_stopped_and_restarts_with_st) {
  Rtc rtc = running_chip({2024, 3, 5, 7, 8, 9, 3});
  // A phase of 999000 leaves 1000 us to the next tick, which takes the BCD seconds from 09 to 10.
  rtc.phase_us = 999000;
  rtc.advance(1000);
  EXPECT_EQ(rtc.regs[0], 0x90);
  rtc.advance(1500000);
  EXPECT_EQ(rtc.regs[0], 0x91);
  // From 1000 to 1500000 is 1499000 us: one whole second is counted and 499000 us stay in the
  // phase.
  EXPECT_EQ(rtc.phase_us, 499000);

  // Stopped, the chip neither counts nor moves its phase.
  rtc.write({0x00, 0x30}, 1500000);
  rtc.advance(9 * SECOND);
  EXPECT_EQ(rtc.regs[0], 0x30);
  EXPECT_EQ(rtc.phase_us, 499000);

  // The ST write starts a fresh second.
  rtc.write({0x00, 0xB0}, 9 * SECOND);
  EXPECT_EQ(rtc.phase_us, 0);
  // Had the old phase of 499000 survived the restart, the tick would come at 9.501 s. A fresh
  // second puts it at 10 s exactly.
  rtc.advance(10 * SECOND - 1);
  EXPECT_EQ(rtc.regs[0], 0xB0);
  rtc.advance(10 * SECOND);
  EXPECT_EQ(rtc.regs[0], 0xB1);
}

TEST(SimRtc, oscrun_follows_st_after_stop_us_unless_the_chip_never_stops) {
  struct Case {
    bool stops;
    int64_t stop_us;
    int at_stop_us;  // RTCWKDAY read stop_us after the ST clear
  };
  for (Case c : {Case{true, 0, 0x03}, Case{true, 1000, 0x03}, Case{false, 1000, 0x23}}) {
    Rtc rtc = running_chip({2024, 3, 5, 7, 8, 9, 3});
    rtc.stops = c.stops;
    rtc.stop_us = c.stop_us;
    rtc.write({0x00, 0x00}, 100);
    if (c.stop_us > 0) {
      // A write of one byte carries no data and only sets the register pointer, here to RTCWKDAY
      // for the read that follows.
      rtc.write({0x03}, 100 + c.stop_us - 1);
      EXPECT_EQ(rtc.read(1, 100 + c.stop_us - 1)[0], 0x23) << c.stops << " " << c.stop_us;
    }
    rtc.write({0x03}, 100 + c.stop_us);
    EXPECT_EQ(rtc.read(1, 100 + c.stop_us)[0], c.at_stop_us) << c.stops << " " << c.stop_us;
    // OSCRUN is the chip's: a write neither sets nor clears it.
    rtc.write({0x03, 0x23}, 5000);
    EXPECT_EQ(rtc.regs[3], c.at_stop_us) << c.stops << " " << c.stop_us;
    // Starting the oscillator sets it again.
    rtc.write({0x00, 0x80}, 5000);
    // This write has the OSCRUN bit clear, yet the register must still read 0x23. The write of
    // 0x23 above tests the other direction on the chips that have stopped.
    rtc.write({0x03, 0x03}, 5000);
    EXPECT_EQ(rtc.regs[3], 0x23) << c.stops << " " << c.stop_us;
  }
}

TEST(SimRtc, the_pointer_wraps_inside_the_registers_and_inside_sram) {
  Rtc rtc = running_chip({2024, 3, 5, 7, 8, 9, 3});
  rtc.write({0x1E, 0x11, 0x22, 0x89}, 0);
  EXPECT_EQ(rtc.regs[0x1E], 0x11);
  EXPECT_EQ(rtc.regs[0x1F], 0x22);
  EXPECT_EQ(rtc.regs[0x00], 0x89);
  // SRAM answers at 0x20 to 0x5F, so 0x5F is sram[63], the byte after it wraps to sram[0] and not
  // to the clock registers, and 0x40 is sram[0x20].
  rtc.write({0x5F, 0x33, 0x44}, 0);
  rtc.write({0x40, 0x55}, 0);
  EXPECT_EQ(rtc.sram[63], 0x33);
  EXPECT_EQ(rtc.sram[0], 0x44);
  EXPECT_EQ(rtc.sram[0x20], 0x55);

  rtc.write({0x1F}, 0);
  EXPECT_EQ(rtc.read(2, 0), (std::vector<uint8_t>{0x22, 0x89}));
  rtc.write({0x5F}, 0);
  EXPECT_EQ(rtc.read(2, 0), (std::vector<uint8_t>{0x33, 0x44}));

  // A pointer above 0x5F is not acknowledged; any later byte is.
  EXPECT_TRUE(rtc.acks_write_byte(0, 0x5F));
  EXPECT_FALSE(rtc.acks_write_byte(0, 0x60));
  EXPECT_TRUE(rtc.acks_write_byte(1, 0xFF));
}

// The mask sits in bits 4 to 6 of the alarm's weekday register: 0x70 compares all fields, 0x00 the
// seconds alone, so a wrong month matters only in the first case. Control 0x10 enables alarm 0,
// and 0x20 enables the other alarm.
TEST(SimRtc, the_alarm_0_flag_rises_when_the_enabled_alarm_matches) {
  struct Case {
    const char *what;
    int control, mask, alarm_month;
    int flag;
  };
  std::vector<Case> cases = {
      {"all fields match", 0x10, 0x70, 0x03, 0x08},
      {"the month differs", 0x10, 0x70, 0x04, 0x00},
      {"only the seconds are compared", 0x10, 0x00, 0x04, 0x08},
      {"alarm 0 disabled", 0x20, 0x70, 0x03, 0x00},
  };
  for (const Case &c : cases) {
    // Alarm 0 at 03-05 07:08:10, Tuesday, one second ahead.
    Rtc rtc = running_chip({2024, 3, 5, 7, 8, 9, 3});
    // Six registers from 0x0A on: seconds, minutes, hours, weekday with the mask, day, month. The
    // weekday byte has bit 3 clear, so the flag starts at 0.
    rtc.write({0x0A, 0x10, 0x08, 0x07, uint8_t(c.mask | 3), 0x05, uint8_t(c.alarm_month)}, 0);
    rtc.write({0x07, uint8_t(c.control)}, 0);
    rtc.advance(SECOND);
    // The flag shares its register with the weekday and the mask, hence the & 0x08.
    EXPECT_EQ(rtc.regs[0x0D] & 0x08, c.flag) << c.what;
  }
}

TEST(SimRtc, a_run_advances_the_chip_by_the_time_it_took_from_the_worlds_phase) {
  json world = traced_world();
  set_clock(world, 1704063599);  // 2023-12-31 23:59:59 in Berlin
  // The phase is 500 us short of the new year, so the chip rolls over before the RTC is read.
  world["rtc"] = {{"registers", rtc_registers({2023, 12, 31, 23, 59, 59, 1})},
                  {"phase_us", 999500}};
  SimRun r = run_sim(world, {"-rtc_status"});
  // The board read before the RTC read takes 2 ms.
  EXPECT_EQ(r.out, "Time format\tyyyy:mm:dd:hh:mm:ss\nRTC Time\t2024:01:01:00:00:00\nAlarm\t\tOff\n");
  EXPECT_EQ(r.exit_code, 0);
  long long elapsed = r.world["clock"]["unix_us"].get<long long>() - 1704063599LL * 1000000;
  // The chip must gain just the time the simulated clock gained, less the one second that went
  // into the registers. A run of 2500 us, for example, would leave a phase of 2000.
  EXPECT_EQ(r.world["rtc"]["phase_us"], 999500 + elapsed - 1000000);
  auto regs = r.world["rtc"]["registers"];
  EXPECT_EQ(std::vector<int>(regs.begin(), regs.begin() + 7),
            (std::vector<int>{0x80, 0x00, 0x00, 0x22, 0x01, 0x21, 0x24}));
}

}  // namespace
