#include "power/cut.h"

#include "board/link.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "bus/diagnostics.h"

namespace {

// A delay below 0 is a typo (-sleep -5 for -sleep 5) that would cut the
// power at once: refused before the bus is touched.
bool delay_refused(int seconds) {
  if (seconds >= 0) return false;
  diag_sayf("delay %d s: below 0, nothing sent (give 0 to 255 seconds)", seconds);
  return true;
}

// The delay sent, saying so on standard error when it is not the one given.
int warned_delay(int seconds) {
  const int sent = clamp_delay(seconds);
  if (sent < seconds) diag_sayf("delay %d s: above 255 (taken as 255)", seconds);
  return sent;
}

// The delay, then the power command. A sleep or power cycle sent after a
// delay that did not reach the board would act on whatever delay the board
// held: it goes only after the delay went.
Status set_delay_then(uint8_t code, int seconds) {
  board_exchange_begin();
  Status r = board_command_8bit(CMD_SET_DELAY, seconds);
  if (succeeded(r)) r = board_command(code);
  board_exchange_end();
  return r;
}

}  // namespace

int clamp_delay(int seconds) {
  if (seconds > 255) return 255;
  if (seconds < 0) return 0;
  return seconds;
}

ControlOutcome board_sleep(int seconds, PowerAction *action) {
  if (delay_refused(seconds)) return control_outcome(Status::Failed, ControlCause::DelayRefused);
  action->delay_s = warned_delay(seconds);
  uint8_t image[REGISTER_IMAGE_SIZE] = {};
  ControlOutcome o = control_outcome(board_read_application(0, REGISTER_IMAGE_SIZE, image),
                                     ControlCause::ReadFailed);
  if (failed(o.status)) return o;
  // The board's state comes back only once the board has taken the command.
  o = control_outcome(set_delay_then(CMD_SLEEP, action->delay_s), ControlCause::BoardFailed);
  if (succeeded(o.status)) board_readings_from_image(image, &action->board);
  return o;
}

ControlOutcome board_power_cycle(int seconds, PowerAction *action) {
  if (delay_refused(seconds)) return control_outcome(Status::Failed, ControlCause::DelayRefused);
  action->delay_s = warned_delay(seconds);
  ControlOutcome o = control_outcome(board_check_application(), ControlCause::ReadFailed);
  if (succeeded(o.status))
    o = control_outcome(set_delay_then(CMD_POWER_CYCLE, action->delay_s),
                        ControlCause::BoardFailed);
  return o;
}
