// The MCP7940N real-time clock at 0x6F: timekeeping and control registers
// 0x00-0x1F, SRAM 0x20-0x5F, the register pointer, the calendar, OSCRUN and
// the alarm-0 flag.
//
// The second: `phase_us` counts how far the chip is into its current second,
// in microseconds of the world's clock, while ST is set; the seconds tick
// each time it reaches one second. The RTCSEC write that sets ST starts it
// at 0, so the ticks fall exactly whole seconds after that write; while ST
// is clear it stands still. Any other RTCSEC write leaves it alone.
//
// Not known: whether a real MCP7940N restarts its sub-second divider on the
// ST write (or on any RTCSEC write); the datasheet does not say. If it does
// not, the first tick after a restart comes anywhere within a second of the
// ST write on a real chip instead of a whole second after it, and setting
// the RTC on a second boundary gains less there than it does here.
//
// Not modelled: 12-hour mode (hours are always counted in 24-hour form in
// bits 5:0), alarm 1, the square-wave output, trimming, the power-fail
// stamps.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

constexpr int RTC_ADDRESS = 0x6F;

struct Rtc {
  // What the world file holds.
  bool present = true;
  uint8_t regs[32] = {};
  uint8_t sram[64] = {};
  bool stops = true;
  bool ticks = true;     // false: its seconds stand still though ST is set
  int64_t phase_us = 0;  // into the current second
  int64_t stop_us = 0;   // ST cleared -> OSCRUN reads 0 after this long

  // The chip's state, not saved; the runs on one world share it. Times are
  // the world's elapsed microseconds since its live state began.
  uint8_t pointer = 0;
  int64_t last_us = 0;
  bool oscrun_clearing = false;
  int64_t oscrun_clear_at = 0;

  // Starts the run's bookkeeping at elapsed time `now_us`.
  void begin(int64_t now_us);
  // Runs the chip's clock up to `now_us`.
  void advance(int64_t now_us);
  // Whether the chip acknowledges data byte `index` of a write.
  bool acks_write_byte(int index, uint8_t byte) const;
  // An acknowledged write: register pointer, then values.
  void write(const std::vector<uint8_t> &bytes, int64_t now_us);
  // The bytes a read of `n` returns from the pointer on.
  std::vector<uint8_t> read(int n, int64_t now_us);
};

// The registers of a running chip set to the local time `tm`.
void rtc_set_running_time(Rtc &rtc, const struct tm &tm);

// Whether alarm 0 is on and has matched (its ALM0IF, the line the board
// watches).
bool rtc_alarm0_flag(const Rtc &rtc);
