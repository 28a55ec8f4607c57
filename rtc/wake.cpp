#include "rtc/wake.h"

#include "board/conversions.h"
#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "platform/platform.h"
#include "rtc/clock_sync.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

// A wake-up source the board compares against a voltage threshold.
struct VoltageSource {
  const char *name;
  int bit;
  double scale;
  uint8_t command;
};

constexpr VoltageSource SOLAR = {"Solar Panel", WAKE_SOLAR, SCALE_SOLAR_V, CMD_SET_SOLAR_WAKE};
constexpr VoltageSource BATTERY = {"Battery", WAKE_BATTERY, SCALE_BATTERY_V, CMD_SET_BATTERY_WAKE};

// The threshold registers are 16 bits wide.
constexpr int THRESHOLD_RAW_MAX = 0xFFFF;

// The largest threshold, in two decimals, whose raw value still fits.
double largest_threshold(double scale) {
  return std::floor((THRESHOLD_RAW_MAX + 1) * scale * 100) / 100;
}

// *stop is set when the threshold did not reach the board: its bit must not
// go out with the flags, and nothing more is sent.
Status set_voltage_wake(const VoltageSource &source, float volts, int *flags, bool *stop) {
  if (volts < 0) volts = 0;
  if (volts == 0) {
    printf("%s \t Disabled\n", source.name);
    return 0;
  }
  // "nan" would reach the board as threshold 0, waking the Pi at once.
  if (std::isnan(volts)) {
    printf("ERROR: %s wake-up threshold %.2f is not a number\n", source.name, volts);
    return 1;
  }
  int raw = value_to_raw(volts, source.scale);
  if (raw > THRESHOLD_RAW_MAX) {
    printf("ERROR: %s wake-up threshold %.2f V is too high; the largest accepted is %.2f V\n",
           source.name, volts, largest_threshold(source.scale));
    return 1;
  }
  Status status = board_command_16bit(source.command, raw);
  *stop = status != 0;
  if (*stop) return status;
  *flags |= source.bit;
  printf("%s \t %.02f\n", source.name, volts);
  return 0;
}

// Truncates toward zero; beyond the int range gives the nearest limit.
int seconds_from(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT_MAX;
  if (value <= -2147483648.0f) return INT_MIN;
  return int(value);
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

Status rtc_program_alarm(const AlarmRequest &request) {
  RtcTime now;
  Status status = rtc_read_time(&now);
  if (status != 0) return status;
  if (!rtc_alarm_time_ok(now, request)) return -2;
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
  return status;
}

Status rtc_wake_in(int seconds) {
  if (seconds > RTC_WAKE_LIMIT_S) {
    printf("Error : Number of seconds must be less than %d\n", RTC_WAKE_LIMIT_S);
    return 1;
  }
  uint8_t trim = 0;
  Status status = board_read(REG_RTC_TRIM, 1, &trim, BoardMode::Application);
  if (status == 0) status = rtc_set_from_system(trim, false);
  if (status == 0) {
    struct tm at;
    if (!platform_localtime(platform_time() + seconds, &at)) {
      status = 1;
    } else {
      const AlarmRequest request = {at.tm_sec, at.tm_min,      at.tm_hour,     at.tm_wday + 1,
                                    at.tm_mday, at.tm_mon + 1, at.tm_year - 100};
      status = rtc_program_alarm(request);
    }
  }
  if (status != 0) {
    puts("Error : Failed to setup alarm");
    return 1;
  }
  return 0;
}

Status set_wake_up_sources_command(float solar_volts, float battery_volts, float rtc_seconds) {
  // The sources register is read here and written back at the end.
  board_exchange_begin();
  uint8_t sources = 0;
  bool stop = check_reported() != 0;
  Status status = stop ? 1 : board_read(REG_WAKE_SOURCES, 1, &sources, BoardMode::Application);
  // Bits 3-7 are the board's own and go back as read (0 when the read failed).
  if (status != 0) sources = 0;
  int flags = sources & ~(WAKE_RTC | WAKE_SOLAR | WAKE_BATTERY);

  if (!stop) status |= set_voltage_wake(SOLAR, solar_volts, &flags, &stop);
  if (!stop) status |= set_voltage_wake(BATTERY, battery_volts, &flags, &stop);
  if (stop) {
    board_exchange_end();
    return status;
  }

  if (rtc_seconds < 0) rtc_seconds = 0;
  if (rtc_seconds == 0) {
    puts("RTC \t\t Disabled");
  } else {
    flags |= WAKE_RTC;
    int seconds = seconds_from(rtc_seconds);
    status |= rtc_wake_in(seconds);
    printf("RTC \t\t %d seconds from now\n", seconds);
  }

  status |= board_command_8bit(CMD_SET_WAKE_SOURCES, flags);
  board_exchange_end();
  return status;
}

Status wake_up_sources_read(BoardReadings *board, RtcTime *rtc) {
  uint8_t image[REGISTER_IMAGE_SIZE];
  Status status = board_read(0, REGISTER_IMAGE_SIZE, image, BoardMode::Application);
  if (status == 0) status = board_require_application(image);
  status |= rtc_read_time(rtc);
  if (status != 0) {
    puts("Error: Read Failed");
    return status;
  }
  board_readings_from_image(image, board);
  return 0;
}

Status read_wake_up_sources_command() {
  BoardReadings board;
  RtcTime now;
  Status status = wake_up_sources_read(&board, &now);
  if (status != 0) return status;
  // The push button always wakes the Pi; it has no bit.
  puts("Push Button \t Enabled");
  if (board.wake_solar)
    printf("Solar Panel \t %.2f\n", double(board.solar_wake_v));
  else
    puts("Solar Panel \t Disabled");
  if (board.wake_battery)
    printf("Battery \t %.2f\n", double(board.battery_wake_v));
  else
    puts("Battery \t Disabled");
  if (board.wake_rtc && now.alarm0_enabled)
    printf("RTC Alarm \t Enabled, mm:dd:hh:mm:ss %02d:%02d:%02d:%02d:%02d\n", now.alarm_month,
           now.alarm_day, now.alarm_hour, now.alarm_minute, now.alarm_second);
  else
    puts("RTC Alarm \t Disabled");
  return 0;
}
