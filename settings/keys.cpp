#include "settings/keys.h"

#include "rtc/chip.h"
#include "schedule/schedule.h"
#include "settings/settings.h"
#include "settings/values.h"

#include <cstring>

// The battery's limits are the charger's range; 33 V is the solar reading at
// the top of the board's 10-bit converter. A power cut sooner than 10 s after
// the request could come before the halt has finished. The address is the
// board's 7-bit bus address in hexadecimal, as -i2c_addr takes it; the RTC's
// is not one (the reader refuses it). The power-event defaults suit a 12 V
// lead-acid battery. The schedule's values are checked against systemd by
// the schedule, not by every reader of the file.
constexpr SettingKey SETTING_KEYS[] = {
    {Key::LowBatteryVolts, "low_battery_volts", SettingKind::Volts, SettingSection::PowerEvents, 1, 3000,
     "11.80", "At or below this battery voltage NUT is told the battery is low (ups.status LB)"},
    {Key::BatteryWakeVolts, "battery_wake_volts", SettingKind::Volts, SettingSection::PowerEvents, 0, 3000,
     "12.80", "After a power cut the board wakes the Pi when the battery is back at this voltage; 0: off; above low_battery_volts"},
    {Key::SolarWakeVolts, "solar_wake_volts", SettingKind::Volts, SettingSection::PowerEvents, 0, 3300,
     "16.00", "After a power cut the board wakes the Pi when the solar panel reaches this voltage; 0: off"},
    {Key::PowerOffDelaySeconds, "power_off_delay_seconds", SettingKind::Seconds, SettingSection::PowerEvents,
     10, 255, "60", "Seconds between the request and the power cut: the rest of the halt must fit in it"},
    {Key::BoardAddress, "board_address", SettingKind::Address, SettingSection::PowerEvents, 0x00, 0x7F, "00",
     "The board's bus address in hexadecimal, as -i2c_addr takes it; -i2c_addr wins"},
    // The hook cuts the power for NUT only when asked to here: NUT may be
    // there for a mains UPS that has nothing to do with this board.
    {Key::NutKillPower, "nut_kill_power", SettingKind::YesNo, SettingSection::PowerEvents, 0, 1, "no",
     "With yes, at the end of a poweroff that NUT asked for the shutdown hook has the board cut the power"},
    // 0 takes the state away at the first failed run.
    {Key::NutStateGraceRuns, "nut_state_grace_runs", SettingKind::Count, SettingSection::PowerEvents, 0, 30,
     TARNLET_NUT_STATE_GRACE_RUNS, "While the board gives no state, NUT is served the last one for up to this many failed runs in a row"},
    {Key::NutStateGraceSeconds, "nut_state_grace_seconds", SettingKind::Seconds, SettingSection::PowerEvents,
     0, 900, TARNLET_NUT_STATE_GRACE_SECONDS, "While the board gives no state, NUT is served the last one for up to this many seconds"},

    {Key::WakeAt, "wake_at", SettingKind::Calendar, SettingSection::Schedule, 0, SCHEDULE_TEXT_MAX - 1, "",
     "A systemd calendar expression (*-*-* 06:00) to wake the Pi at; the earliest of them wins",
     SCHEDULE_MAX_EXPRESSIONS},
    {Key::SleepAt, "sleep_at", SettingKind::Calendar, SettingSection::Schedule, 0, SCHEDULE_TEXT_MAX - 1, "",
     "A systemd calendar expression at which the Pi goes to sleep", SCHEDULE_MAX_EXPRESSIONS},
    {Key::StayUp, "stay_up", SettingKind::Span, SettingSection::Schedule, 0, SCHEDULE_TEXT_MAX - 1, "",
     "A systemd time span (10min) after boot after which the Pi goes to sleep"},
    {Key::MinUp, "min_up", SettingKind::Span, SettingSection::Schedule, 0, SCHEDULE_TEXT_MAX - 1,
     SCHEDULE_MIN_UP_DEFAULT, "After a boot the Pi stays up at least this long before any scheduled sleep"},
    // The energy rules: a battery wake threshold has the battery's range; a
    // panel current, what the board's 16-bit reading can show (65535
    // counts of 0.00504 A). How they stand to each other and to
    // low_battery_volts is the schedule's check.
    {Key::ReserveVolts, "reserve_volts", SettingKind::Volts, SettingSection::Schedule, 0, 3000, "0.00",
     "Below this battery voltage the Pi goes back to sleep as soon as min_up allows and wakes at recover_volts, not on the calendar; 0: off; above low_battery_volts"},
    {Key::RecoverVolts, "recover_volts", SettingKind::Volts, SettingSection::Schedule, 0, 3000, "0.00",
     "After a reserve sleep the board wakes the Pi when the battery is back at this voltage; above reserve_volts"},
    {Key::SurplusVolts, "surplus_volts", SettingKind::Volts, SettingSection::Schedule, 0, 3000, "0.00",
     "At or above this battery voltage, with the panel giving surplus_solar_amps, a due sleep waits for the timer's next run; 0: off"},
    {Key::SurplusSolarAmps, "surplus_solar_amps", SettingKind::Amps, SettingSection::Schedule, 0, 33031, "0.00",
     "The solar panel's current that makes a surplus, with surplus_volts"},
    {Key::SurplusMaxUp, "surplus_max_up", SettingKind::Span, SettingSection::Schedule, 0, SCHEDULE_TEXT_MAX - 1,
     SCHEDULE_SURPLUS_MAX_UP_DEFAULT, "How long after a sleep fell due a surplus may put it off"},

    // The MQTT bridge's. The interval's floor keeps a reading's bus traffic a
    // small share of the bus. No key holds the password: this file is
    // readable by every user.
    {Key::MqttInterval, "mqtt_interval", SettingKind::Seconds, SettingSection::Mqtt, 1, 86400, "60",
     "Seconds between two readings of the board that tarnlet-mqtt publishes"},
    {Key::MqttTopicPrefix, "mqtt_topic_prefix", SettingKind::Text, SettingSection::Mqtt, 0, 200, "",
     "The first levels of the bridge's topics; empty: tarnlet/ and the host's name"},
    {Key::MqttDiscoveryPrefix, "mqtt_discovery_prefix", SettingKind::Text, SettingSection::Mqtt, 0, 200,
     "homeassistant", "Home Assistant's discovery prefix, where the bridge's entities' configs go"},
    {Key::MqttHost, "mqtt_host", SettingKind::Hostname, SettingSection::Mqtt, 0, 253, "localhost",
     "The broker's host name or address (with mqtt_tls, the name its certificate carries)"},
    {Key::MqttPort, "mqtt_port", SettingKind::Port, SettingSection::Mqtt, 0, 65535, "0",
     "The broker's port; 0: 1883, or 8883 with mqtt_tls"},
    {Key::MqttTls, "mqtt_tls", SettingKind::YesNo, SettingSection::Mqtt, 0, 1, "no",
     "With yes, TLS to the broker, whose certificate must carry mqtt_host's name"},
    {Key::MqttCaFile, "mqtt_ca_file", SettingKind::Path, SettingSection::Mqtt, 0, 200, "",
     "The certificate authorities the broker's certificate must come from; empty: the system's"},
    {Key::MqttUser, "mqtt_user", SettingKind::Text, SettingSection::Mqtt, 0, 200, "",
     "The user name at the broker; empty: none"},
    {Key::MqttPasswordFile, "mqtt_password_file", SettingKind::Path, SettingSection::Mqtt, 0, 200, "",
     "A file only root may read that holds the password; empty: systemd's credential mqtt_password, or none"},
    {Key::MqttCommands, "mqtt_commands", SettingKind::YesNo, SettingSection::Mqtt, 0, 1, "no",
     "With yes, the bridge takes the fan's speed and the charger's on and off from the broker"},
};

constexpr SectionRow SETTING_SECTIONS[] = {
    {SettingSection::PowerEvents, "Power events (NUT)",
     "# NUT's low battery, the board's power cut at the end of a shutdown and what\n"
     "# wakes the Pi after it. See tarnlet(8), POWER EVENTS.\n"},
    {SettingSection::Schedule, "Schedule",
     "# Wake and sleep at set times; nothing runs until tarnlet-schedule.target is\n"
     "# enabled. See tarnlet(8), SCHEDULES.\n"},
    {SettingSection::Mqtt, "MQTT bridge",
     "# The board on an MQTT broker and in Home Assistant; nothing runs until\n"
     "# tarnlet-mqtt.service is enabled. See tarnlet(8), MQTT BRIDGE.\n"},
};
constexpr int SETTING_SECTION_COUNT = int(sizeof SETTING_SECTIONS / sizeof SETTING_SECTIONS[0]);

namespace {

constexpr int ROWS = int(sizeof SETTING_KEYS / sizeof SETTING_KEYS[0]);
static_assert(ROWS == SETTING_KEY_COUNT, "one row for each key");

constexpr bool rows_in_order() {
  for (int k = 0; k < ROWS; k++)
    if (SETTING_KEYS[k].key != Key(k)) return false;
  for (int k = 0; k < SETTING_SECTION_COUNT; k++)
    if (SETTING_SECTIONS[k].section != SettingSection(k)) return false;
  return true;
}
static_assert(rows_in_order(), "the rows stand in the order of Key and of SettingSection");

constexpr bool slots_suffice() {
  int slots = 0;
  for (const SettingKey &k : SETTING_KEYS) slots += k.times;
  return slots <= SETTING_SLOTS;
}
static_assert(slots_suffice(), "room in Settings for every value the file may give");

constexpr bool same_name(const char *a, const char *b) {
  for (; *a && *a == *b; a++, b++) {
  }
  return *a == *b;
}

constexpr bool names_once() {
  for (int i = 0; i < ROWS; i++)
    for (int j = i + 1; j < ROWS; j++)
      if (same_name(SETTING_KEYS[i].name, SETTING_KEYS[j].name)) return false;
  return true;
}
static_assert(names_once(), "each name once");

}  // namespace

const SettingKey &setting_key(Key key) { return SETTING_KEYS[int(key)]; }

const SettingKey *setting_key_named(const char *name, unsigned long length) {
  for (const SettingKey &k : SETTING_KEYS)
    if (strlen(k.name) == length && memcmp(k.name, name, length) == 0) return &k;
  return nullptr;
}

namespace {

// Every default is a value the file may give.
constexpr bool defaults_valid() {
  for (const SettingKey &k : SETTING_KEYS) {
    size_t length = 0;
    while (k.fallback[length]) length++;
    if (length == 0 && setting_kind_is_text(k.kind)) continue;
    SettingValue value = {};
    if (setting_parse(k, k.fallback, length, &value) != ValueFault::None) return false;
  }
  return true;
}
static_assert(defaults_valid(), "every default is a value the file may give");

}  // namespace
