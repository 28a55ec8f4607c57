// One reading of the board for the bridge, with the same domain calls the
// tool's reports use: the register image, the RTC, the schedule's outlook.
// Each reading is one run of the tool's code: it starts from a fresh run
// state, takes the bus lock per transaction as any run does, and lets go of
// every lock file at its end, so that a firmware update is never kept
// waiting by the bridge. What the tool says on standard error is said once
// while the board stays in one trouble, and again after it has answered.
#pragma once

#include "board/readings.h"
#include "cli/nut.h"
#include "settings/settings.h"
#include "rtc/chip.h"

#include <ctime>

constexpr int READING_ERROR_MAX = 200;

struct BridgeReading {
  bool ok;                          // the board answered with its application
  bool update_in_progress;          // a firmware update held the board
  char error[READING_ERROR_MAX];    // why not, when !ok
  time_t at;                        // the system clock at the reading
  BoardReadings board;
  NutPower power;
  bool rtc_ok;                      // the RTC answered
  RtcTime rtc;
  bool has_next_sleep, has_next_wake;  // the schedule's, when one is set
  time_t next_sleep, next_wake;
};

// Reads the settings (for the board's address, the low-battery threshold and
// the schedule) and the board. The caller runs it where the platform is in
// place (mqtt/bridge.h).
void bridge_read(BridgeReading *reading);


// The start and the end of one run of the tool's code in the bridge (a
// reading, a command): the run state afresh, the lock files let go of, the
// settings file named on the command line kept.
void bridge_run_begin();
void bridge_run_end();
