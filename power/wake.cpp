#include "power/wake.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/readings.h"
#include "board/telemetry.h"
#include "board/registers.h"
#include "bus/diagnostics.h"
#include "platform/platform.h"
#include "rtc/clock_sync.h"
#include "rtc/frame.h"

#include <climits>
#include <cmath>
#include <ctime>

namespace {

// A wake-up source the board compares against a voltage threshold: it
// wakes the Pi once the source's voltage rises above it.
struct VoltageSource {
  const char *name;
  int bit;
  double scale;
  uint8_t command;
  Reading reading;      // the source's voltage, as the reports read and show it
  int measured_max_cv;  // the highest voltage the board measures, in hundredths
};

constexpr VoltageSource SOLAR = {"Solar Panel",      WAKE_SOLAR,  SCALE_SOLAR_V,
                                 CMD_SET_SOLAR_WAKE, Reading::SolarV, SOLAR_MEASURED_MAX_CV};
constexpr VoltageSource BATTERY = {"Battery",            WAKE_BATTERY,  SCALE_BATTERY_V,
                                   CMD_SET_BATTERY_WAKE, Reading::BatteryV, BATTERY_MEASURED_MAX_CV};

// One step of -set_wake_up_sources to `sink`, as it happens.
void tell(WakeSink sink, WakeStep step, const char *source = nullptr, double volts = 0,
          double limit = 0, long long seconds = 0) {
  WakeProgress p;
  p.step = step;
  p.source = source;
  p.volts = volts;
  p.limit = limit;
  p.seconds = seconds;
  sink.tell(p, sink.context);
}

// The threshold registers are 16 bits wide.
constexpr int THRESHOLD_RAW_MAX = 0xFFFF;

// The largest threshold, in two decimals, whose raw value still fits.
double largest_threshold(double scale) {
  return std::floor((THRESHOLD_RAW_MAX + 1) * scale * 100) / 100;
}

// The smallest threshold, in two decimals, whose raw value is not 0.
double smallest_threshold(double scale) { return std::ceil(scale * 100) / 100; }

// A threshold the source already stands above: the board may wake the Pi
// as soon as it has cut the power. The board's signature was read at the
// start of the exchange.
Status warn_if_already_above(const VoltageSource &source, float volts, int raw, WakeSink sink) {
  uint8_t block[2] = {};
  const ReadingRow &reading = reading_row(source.reading);
  Status status = board_read(reading.reg, 2, block, BoardMode::Application);
  if (failed(status)) {
    tell(sink, WakeStep::ReadFailed);
    return status;
  }
  const unsigned now_raw = get_le16(block);
  if (int(now_raw) < raw) return Status::Ok;
  // The voltage as -status shows it: the same conversion and rounding.
  diag_sayf_in_order("%s wake-up threshold %.2f V: the source already stands at %.*f V (the board "
                     "may wake the Pi as soon as it cuts the power)",
                     source.name, double(volts), reading.decimals, double(reading.convert(now_raw)));
  return Status::Ok;
}

// *stop is set when the threshold did not reach the board: its bit must not
// go out with the flags, and nothing more is sent.
Status set_voltage_wake(const VoltageSource &source, float volts, int *flags, bool *stop,
                        WakeSink sink) {
  if (volts < 0) {
    diag_sayf_in_order("%s wake-up threshold %.2f V: negative, taken as 0 (the %s will not wake the "
                       "Pi)",
                       source.name, double(volts), source.name);
    volts = 0;
  }
  if (volts == 0) {
    tell(sink, WakeStep::ThresholdOff, source.name);
    return Status::Ok;
  }
  // "nan" would reach the board as threshold 0, waking the Pi at once.
  if (std::isnan(volts)) {
    tell(sink, WakeStep::ThresholdNotANumber, source.name, volts);
    return Status::Failed;
  }
  int raw = value_to_raw(volts, source.scale);
  if (raw > THRESHOLD_RAW_MAX) {
    tell(sink, WakeStep::ThresholdTooHigh, source.name, volts, largest_threshold(source.scale));
    return Status::Failed;
  }
  // Raw 0 would wake the Pi the moment the power is cut.
  if (raw == 0) {
    tell(sink, WakeStep::ThresholdTooLow, source.name, volts, smallest_threshold(source.scale));
    return Status::Failed;
  }
  Status read = Status::Ok;
  if (double(volts) * 100 > source.measured_max_cv) {
    diag_sayf_in_order("%s wake-up threshold %.2f V: above the %d.%02d V the board measures, it is "
                       "never reached (the %s will not wake the Pi)",
                       source.name, double(volts), source.measured_max_cv / 100,
                       source.measured_max_cv % 100, source.name);
  } else {
    read = warn_if_already_above(source, volts, raw, sink);
  }
  // A board that did not answer the reading gets no command either.
  *stop = failed(read);
  if (*stop) return read;
  Status status = board_command_16bit(source.command, raw);
  *stop = failed(status);
  if (*stop) return status;
  *flags |= source.bit;
  tell(sink, WakeStep::ThresholdSet, source.name, volts);
  return Status::Ok;
}

// The whole seconds of `value`, truncated toward zero, as a long long
// (beyond its range the nearest limit).
long long whole_seconds(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return LLONG_MAX;
  if (value <= -9.2e18) return LLONG_MIN;
  return (long long)value;
}

// Switches alarm 0 off, leaving the rest of CONTROL as it is.
Status alarm0_off() {
  int control = 0;
  Status status = rtc_read_register(CONTROL, &control);
  if (succeeded(status) && (control & ALM0EN)) status = rtc_write_register(CONTROL, control & ~ALM0EN);
  return status;
}

// The seconds from now to an armed alarm 0, in the RTC's frame; the alarm
// has no year: the next time its date comes.
long long seconds_to_alarm(const RtcTime &rtc) {
  return rtc_next_alarm_civil_seconds(rtc) - rtc_frame_offset() - (long long)platform_time();
}

}  // namespace

bool rtc_alarm_time_ok(const RtcTime &now, const AlarmRequest &request) {
  const int fields[7][2] = {
      {request.years_since_2000, now.year - 2000},
      {request.month, now.month},
      {request.day, now.day},
      {request.weekday, now.weekday},
      {request.hour, now.hour},
      {request.minute, now.minute},
      {request.second, now.second},
  };
  for (const auto &f : fields)
    if (f[0] > f[1]) return true;
  return false;
}

AlarmArming rtc_program_alarm(const AlarmRequest &request) {
  RtcTime now;
  Status status = rtc_read_time(&now);
  if (failed(status)) return AlarmArming::Failed;
  if (!rtc_alarm_time_ok(now, request)) return AlarmArming::TimeNotAhead;
  status = rtc_alarms_off();
  const uint8_t block[6] = {
      uint8_t(bcd_encode(request.second)),
      uint8_t(bcd_encode(request.minute)),
      uint8_t(bcd_encode(request.hour)),
      // ALM0IF written as 0 also clears a pending alarm.
      uint8_t(request.weekday | ALM0MSK_ALL),
      uint8_t(bcd_encode(request.day)),
      uint8_t(bcd_encode(request.month)),
  };
  status |= rtc_write_block(ALM0SEC, 6, block);
  status |= rtc_write_register(CONTROL, ALM0EN);
  return succeeded(status) ? AlarmArming::Armed : AlarmArming::Failed;
}

Status rtc_alarm_request_at(time_t wake_utc, AlarmRequest *request) {
  // The RTC reads UTC plus the offset it was set in, whatever offset is in
  // force when the alarm comes.
  const time_t in_frame = wake_utc + rtc_frame_offset();
  struct tm at;
  if (!gmtime_r(&in_frame, &at)) return Status::Failed;
  *request = {at.tm_sec,  at.tm_min,     at.tm_hour,      at.tm_wday + 1,
              at.tm_mday, at.tm_mon + 1, at.tm_year - 100};
  return Status::Ok;
}

Status rtc_wake_in(long long seconds, WakeSink sink) {
  if (seconds > RTC_WAKE_LIMIT_S) {
    tell(sink, WakeStep::RtcTooFar);
    return Status::Failed;
  }
  uint8_t trim = 0;
  Status status = board_read(REG_RTC_TRIM, 1, &trim, BoardMode::Application);
  // PWRFAIL and its stamps stay for the user to see.
  if (succeeded(status)) status = rtc_set_from_system(trim, false, false);
  if (succeeded(status)) {
    AlarmRequest request;
    status = rtc_alarm_request_at(platform_time() + time_t(seconds), &request);
    if (succeeded(status)) status = status_of(rtc_program_alarm(request));
  }
  if (failed(status)) {
    tell(sink, WakeStep::RtcFailed);
    return Status::Failed;
  }
  return Status::Ok;
}

namespace {

// The RTC source of -set_wake_up_sources: an alarm `rtc_seconds` ahead, or
// with `keep_rtc` the RTC as it is (a wake-up armed and still to come stays
// one).
Status set_rtc_wake(double rtc_seconds, bool keep_rtc, uint8_t sources, int *flags,
                    WakeSink sink) {
  if (keep_rtc) {
    RtcTime rtc;
    if ((sources & WAKE_RTC) && succeeded(rtc_read_time_settled(&rtc)) && rtc.osc_running &&
        rtc.time_valid && rtc_alarm_armed(rtc)) {
      *flags |= WAKE_RTC;
      tell(sink, WakeStep::RtcIn, nullptr, 0, 0, seconds_to_alarm(rtc));
    } else {
      tell(sink, WakeStep::RtcOff);
    }
    return Status::Ok;
  }
  if (rtc_seconds < 0) {
    diag_sayf_in_order("RTC wake-up time %g s: negative, taken as 0 (the RTC will not wake the Pi)",
                       rtc_seconds);
    rtc_seconds = 0;
  }
  if (rtc_seconds == 0) {
    tell(sink, WakeStep::RtcOff);
    return Status::Ok;
  }
  const long long seconds = whole_seconds(rtc_seconds);
  Status status = rtc_wake_in(seconds, sink);
  if (succeeded(status)) {
    *flags |= WAKE_RTC;
    tell(sink, WakeStep::RtcIn, nullptr, 0, 0, seconds);
    return Status::Ok;
  }
  // Neither the board nor the chip keeps an alarm nobody asked for (a chip
  // the kernel drives is left alone).
  if (!rtc_driven_by_kernel()) (void)alarm0_off();
  tell(sink, WakeStep::RtcOff);
  return status;
}

Status set_sources(float solar_volts, float battery_volts, double rtc_seconds, bool keep_rtc,
                   WakeSink sink) {
  // The sources register is read here and written back at the end.
  board_exchange_begin();
  uint8_t sources = 0;
  bool stop = failed(board_check_application());
  if (stop) tell(sink, WakeStep::ReadFailed);
  Status status = stop ? Status::Failed : board_read(REG_WAKE_SOURCES, 1, &sources, BoardMode::Application);
  // Bits 3-7 are the board's own and go back as read (0 when the read failed).
  if (failed(status)) sources = 0;
  int flags = sources & ~(WAKE_RTC | WAKE_SOLAR | WAKE_BATTERY);

  if (!stop) status |= set_voltage_wake(SOLAR, solar_volts, &flags, &stop, sink);
  if (!stop) status |= set_voltage_wake(BATTERY, battery_volts, &flags, &stop, sink);
  if (stop) {
    board_exchange_end();
    return status;
  }
  status |= set_rtc_wake(rtc_seconds, keep_rtc, sources, &flags, sink);

  status |= board_command_8bit(CMD_SET_WAKE_SOURCES, flags);
  board_exchange_end();
  return status;
}

}  // namespace

Status set_wake_up_sources(float solar_volts, float battery_volts, double rtc_seconds,
                           WakeSink sink) {
  return set_sources(solar_volts, battery_volts, rtc_seconds, false, sink);
}

Status set_wake_up_sources_keeping_rtc(float solar_volts, float battery_volts, WakeSink sink) {
  return set_sources(solar_volts, battery_volts, 0, true, sink);
}

Status wake_up_sources_read(BoardReadings *board, RtcTime *rtc) {
  uint8_t image[REGISTER_IMAGE_SIZE];
  Status status = board_read(0, REGISTER_IMAGE_SIZE, image, BoardMode::Application);
  if (succeeded(status)) status = board_require_application(image);
  status |= rtc_read_time_settled(rtc);
  if (failed(status)) return status;
  rtc_say_if_stopped(*rtc);
  board_readings_from_image(image, board);
  return Status::Ok;
}

bool rtc_wake_armed() {
  RtcTime rtc;
  if (failed(rtc_read_time_settled(&rtc))) {
    diag_say("the RTC did not answer: it may not wake the Pi");
    return false;
  }
  if (rtc_time_unusable(rtc)) return false;
  if (rtc.alarm0_enabled && rtc_alarm_has_fired(rtc)) {
    rtc_say_alarm_fired(rtc, "the RTC will not wake the Pi");
    return false;
  }
  if (!rtc.alarm0_enabled) {
    diag_say("the RTC's alarm 0 is off: the RTC will not wake the Pi");
    return false;
  }
  return true;
}
