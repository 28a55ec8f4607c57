// Cutting the Pi's power: -sleep and -power_cycle ask the board to cut it
// after a delay; what wakes the Pi again is power/wake.h. They print nothing
// on standard output: each gives a ControlOutcome, and cli/ says it. A delay
// refused or cut is said on standard error here, as the command finds it.
#pragma once

#include "board/control.h"
#include "board/readings.h"
#include "bus/status.h"

// -sleep and -power_cycle: the delay sent, with the board's register image
// as -sleep read it before the command.
struct PowerAction {
  int delay_s;
  BoardReadings board;  // -sleep only
};
ControlOutcome board_sleep(int seconds, PowerAction *action);
ControlOutcome board_power_cycle(int seconds, PowerAction *action);

// The delay that -sleep and -power_cycle send, 0 to 255 seconds.
int clamp_delay(int seconds);
