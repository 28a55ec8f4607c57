#include "mqtt/reading.h"

#include "board/link.h"
#include "board/telemetry.h"
#include "bus/bus.h"
#include "bus/run_state.h"
#include "platform/platform.h"
#include "cli/schedule_reports.h"
#include "cli/settings_file.h"
#include "rtc/clock_sync.h"
#include "schedule/energy.h"
#include "schedule/schedule.h"

#include <cstdio>
#include <cstring>

namespace {

// What the run's transfers told of their failures: the first one.
struct Failures {
  bool told;
  TransferFailure first;
};

void note_failure(TransferFailure failure, void *context) {
  Failures &f = *static_cast<Failures *>(context);
  if (!f.told) f.first = failure;
  f.told = true;
}

// What the tool has said once stays said while the trouble lasts: a board
// that does not answer reading after reading is said once, not once a
// minute.
RunState::Sayings said_before;
bool said_kept = false;

const char *failure_reason(const Failures &f) {
  if (!f.told) return "the board does not answer with its application firmware's signature";
  switch (f.first) {
    case TransferFailure::Init: return "no way to the I2C bus";
    case TransferFailure::LockUnopened: return "the bus lock cannot be opened";
    case TransferFailure::LockStuck: return "the bus lock stayed taken";
    case TransferFailure::Read:
    case TransferFailure::Write: break;
  }
  return nullptr;
}

void note_schedule(const Settings &settings, BridgeReading *r) {
  ScheduleSettings schedule;
  settings_schedule(settings, &schedule);
  if (!schedule_configured(schedule)) return;
  // The schedule's own decision on this reading, the energy rules with it:
  // a reserve's wake is the battery's, which has no time to show.
  ScheduleDecision d;
  if (!schedule_outlook(settings, schedule, r->at, &r->board, &d)) return;
  r->has_next_sleep = d.has_sleep;
  r->next_sleep = d.sleep_at;
  r->has_next_wake = d.wake_by == WakeBy::Calendar;
  r->next_wake = d.wake.at;
}

}  // namespace

void bridge_read(BridgeReading *r) {
  static Settings settings;  // large: not on the reading's stack
  *r = BridgeReading{};
  bridge_run_begin();
  if (said_kept) run_state.said = said_before;
  Failures failures = {};
  bus_set_failure_sink({note_failure, &failures});
  r->at = platform_time();

  if (failed(settings_load(&settings))) {
    snprintf(r->error, sizeof r->error, "the settings file %s cannot be used", settings_file_path());
  } else {
    set_board_address(setting_number(settings, Key::BoardAddress));
    Status s = board_read_readings(&r->board);
    if (succeeded(s)) {
      r->ok = true;
      r->power = nut_power(r->board, setting_number(settings, Key::LowBatteryVolts));
      r->rtc_ok = succeeded(rtc_read_time_settled(&r->rtc));
      note_schedule(settings, r);
    } else if (bus_board_held_elsewhere()) {
      r->update_in_progress = true;
      snprintf(r->error, sizeof r->error, "firmware update in progress");
    } else if (const char *reason = failure_reason(failures)) {
      snprintf(r->error, sizeof r->error, "%s", reason);
    } else {
      snprintf(r->error, sizeof r->error, "the board at address 0x%02x does not answer (%s)", board_address(),
               bus_failure_text());
    }
  }
  fflush(stderr);
  // A reading that worked ends the trouble: the next one is said again.
  said_kept = !r->ok || !r->rtc_ok;
  said_before = run_state.said;
  bridge_run_end();
}

void bridge_run_begin() {
  // The settings file named on the bridge's command line outlasts the runs.
  const RunState::Cli cli = run_state.cli;
  run_state_reset();
  run_state.cli = cli;
}

void bridge_run_end() { bridge_run_begin(); }
