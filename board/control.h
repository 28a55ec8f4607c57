// The commands that change the board's settings (cutting the Pi's power is
// power/cut.h). They print nothing on standard output: each gives an
// Outcome, and cli/ says it. Reasons for standard error (an IO number taken
// otherwise) are said here, as the command finds them.
#pragma once

#include "board/readings.h"
#include "bus/status.h"

// Why a command did not do what it was asked.
enum class ControlCause {
  None,
  ReadFailed,       // the read before the change failed, or the signature check
  BoardFailed,      // a later transfer failed (the board link has said which)
  VoltsOutOfRange,  // -charger_on's voltage outside 6 to 30
  AmpsOutOfRange,   // -charger_on's current outside 0.1 to 3
  DelayRefused,     // a delay below 0 (said on standard error)
};

struct ControlOutcome {
  Status status = Status::Ok;
  ControlCause cause = ControlCause::None;
};
// `r` with `cause` when it is a failure.
ControlOutcome control_outcome(Status r, ControlCause cause);

ControlOutcome board_fan_speed(int speed);
ControlOutcome board_io_direction(int io, int direction);
ControlOutcome board_io_out(int io, int level);
ControlOutcome board_charger_off();

// -charger_on's range limits.
constexpr float CHARGE_VOLTS_MIN = 6.0f;
constexpr float CHARGE_VOLTS_MAX = 30.0f;
constexpr double CHARGE_AMPS_MIN = 0.1;
constexpr float CHARGE_AMPS_MAX = 3.0f;

// The range checks; then the settings sent, the charger enabled, and the
// settings the board reports back read into *set_volts and *set_amps.
ControlOutcome board_charger_on(float volts, float amps, float *set_volts, float *set_amps);

// The fan code that -fan_speed sends for a speed in percent: FAN_50,
// FAN_75 or FAN_100, FAN_OFF for any other value.
int fan_code(int speed);
