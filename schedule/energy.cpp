#include "schedule/energy.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "rtc/clock_sync.h"

#include <cmath>

bool energy_rules_on(const EnergySettings &e) { return e.reserve_cv > 0 || e.surplus_cv > 0; }

EnergyReadings energy_readings(float battery_v, float solar_a) {
  // Hundredths as "%.2f" shows them, so that a rule holds exactly when the
  // readings it prints say so.
  return {true, int(lround(double(battery_v) * 100)), int(lround(double(solar_a) * 100))};
}

namespace {

bool in_surplus(const EnergySettings &e, const EnergyReadings &r) {
  return e.surplus_cv > 0 && r.battery_cv >= e.surplus_cv && r.solar_ca >= e.surplus_solar_ca;
}

}  // namespace

ScheduleDecision schedule_decide(const ScheduleSettings &settings, const ScheduleSpans &spans,
                                 const EnergyReadings &readings, time_t now, long long uptime_s,
                                 int power_off_delay_s) {
  const EnergySettings &energy = spans.energy;
  ScheduleDecision d = {};
  d.readings = readings;
  d.rule = ScheduleRule::Calendar;
  const time_t boot = now - time_t(uptime_s);
  const time_t not_before = boot + time_t(spans.min_up_s);
  // The calendar's first sleep after this boot: once it has come, the sleep
  // is due (the timer runs again until it is taken).
  d.has_due = schedule_next_sleep(settings, spans, boot, 0, &d.due_at);
  const bool due = d.has_due && d.due_at <= now;
  d.has_sleep = schedule_next_sleep(settings, spans, now, uptime_s, &d.sleep_at);
  d.sleep_now = due;

  if (energy_rules_on(energy) && !readings.ok) {
    d.rule = ScheduleRule::NoReadings;
  } else if (energy.reserve_cv > 0 && readings.battery_cv < energy.reserve_cv) {
    d.rule = ScheduleRule::Reserve;
    d.has_sleep = true;
    d.sleep_at = now < not_before ? not_before : now;
    d.sleep_now = now >= not_before;
    d.wake_by = WakeBy::BatteryRecovery;
    d.recover_cv = energy.recover_cv;
    return d;
  } else if (d.has_due && in_surplus(energy, readings)) {
    d.surplus_until = d.due_at + time_t(energy.surplus_max_up_s);
    if (now < d.surplus_until) {
      d.rule = ScheduleRule::Surplus;
      d.sleep_now = false;
      if (due) {
        const time_t next_run = now + SCHEDULE_RETRY_S;
        d.sleep_at = next_run < d.surplus_until ? next_run : d.surplus_until;
      }
    } else {
      d.rule = ScheduleRule::SurplusSpent;
      d.sleep_now = true;
      d.sleep_at = now;
    }
  }
  d.wake = schedule_next_wake(settings, d.has_sleep ? d.sleep_at : now, power_off_delay_s);
  d.wake_by = d.wake.outcome == WakeOutcome::Found ? WakeBy::Calendar : WakeBy::None;
  return d;
}

const char *schedule_rule_name(ScheduleRule rule) {
  switch (rule) {
    case ScheduleRule::Calendar: return "calendar";
    case ScheduleRule::Reserve: return "reserve";
    case ScheduleRule::Surplus: return "surplus";
    case ScheduleRule::SurplusSpent: return "surplus_spent";
    case ScheduleRule::NoReadings: return "no_readings";
  }
  return "calendar";
}

const char *wake_by_name(WakeBy by) {
  switch (by) {
    case WakeBy::Calendar: return "calendar";
    case WakeBy::BatteryRecovery: return "battery_recovery";
    case WakeBy::None: break;
  }
  return nullptr;
}

namespace {

// The battery threshold, in the board's count, that a recovery at
// `recover_cv` centivolts sends.
int32_t recovery_raw(int recover_cv) { return value_to_raw(float(recover_cv / 100.0), SCALE_BATTERY_V); }

}  // namespace

bool schedule_recovery_sources(int recover_cv, const BoardReadings &board) {
  // The read-back threshold is the board's count converted as every report
  // converts it: equal volts are an equal count.
  return board.wake_battery && !board.wake_rtc &&
         board.battery_wake_v == raw_to_battery_volts(uint16_t(recovery_raw(recover_cv)));
}

bool schedule_recovery_armed(int recover_cv, const BoardReadings &board, const RtcTime &rtc) {
  return recover_cv > 0 && !rtc.alarm0_enabled && schedule_recovery_sources(recover_cv, board);
}

Status schedule_arm_recovery(int recover_cv, ScheduleArmed *armed) {
  *armed = {};
  // The calendar's alarm must not wake the Pi to a battery that cannot
  // carry it.
  Status status = rtc_alarms_off();
  if (failed(status)) return status;
  const int32_t raw = recovery_raw(recover_cv);
  board_exchange_begin();
  uint8_t sources = 0;
  status = board_read(REG_WAKE_SOURCES, 1, &sources, BoardMode::Application);
  const int flags = (sources & ~(WAKE_RTC | WAKE_SOLAR | WAKE_BATTERY)) | WAKE_BATTERY;
  if (succeeded(status)) status = board_command_16bit(CMD_SET_BATTERY_WAKE, raw);
  if (succeeded(status)) status = board_command_8bit(CMD_SET_WAKE_SOURCES, flags);
  board_exchange_end();
  if (failed(status)) return status;

  uint8_t image[REGISTER_IMAGE_SIZE];
  RtcTime now;
  status = board_read(0, REGISTER_IMAGE_SIZE, image, BoardMode::Application);
  status |= rtc_read_time(&now);
  if (failed(status)) return status;
  BoardReadings readings;
  board_readings_from_image(image, &readings);
  armed->alarm_ok = !now.alarm0_enabled;
  // The solar wake, which the recovery turned off, must stay off.
  armed->sources_ok = board_signature_ok(image, BoardMode::Application) && !readings.wake_solar &&
                      schedule_recovery_sources(recover_cv, readings);
  return status_of(armed->alarm_ok && armed->sources_ok);
}
