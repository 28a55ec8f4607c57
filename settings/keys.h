// The keys of the settings file, each declared once as a row of SETTING_KEYS
// (keys.cpp): its name, kind, range, default and line of help. The reader,
// --settings, --nut-settings, the shipped example file and the tests that
// hold the manual page to the table all walk the rows.
//
// A new key: a name in Key (before Count), a row in SETTING_KEYS at the same
// place, and where its module needs it, setting_number or setting_text
// (settings/settings.h). keys.cpp checks at compile time that the rows are
// in Key's order and that every default is a value the file may give.
#pragma once

// What a key's value is, and so how the file writes it and how it is checked.
enum class SettingKind : unsigned char {
  Volts,     // hundredths of a volt: up to three digits, then "." and one or two decimals
  Amps,      // hundredths of an ampere, written as volts are
  Seconds,   // whole seconds
  Count,     // a whole number
  Port,      // a TCP or UDP port number
  Address,   // the board's 7-bit bus address in hexadecimal, optionally 0x; not the RTC's
  YesNo,     // yes or no, held as 1 and 0
  Calendar,  // a systemd calendar expression, checked against systemd by its user
  Span,      // a systemd time span, the same
  Text,      // printable text
  Hostname,  // a host name, or an IPv4 or IPv6 address
  Path,      // an absolute file path
};

// The file's parts, in the order the example file and --settings list them.
enum class SettingSection : unsigned char {
  PowerEvents,  // NUT's thresholds, the power cut, the board's address
  Schedule,     // the duty cycle
  Mqtt,         // the MQTT bridge, tarnlet-mqtt
};

enum class Key : unsigned char {
  LowBatteryVolts,
  BatteryWakeVolts,
  SolarWakeVolts,
  PowerOffDelaySeconds,
  BoardAddress,
  NutKillPower,
  NutStateGraceRuns,
  NutStateGraceSeconds,
  WakeAt,
  SleepAt,
  StayUp,
  MinUp,
  ReserveVolts,
  RecoverVolts,
  SurplusVolts,
  SurplusSolarAmps,
  SurplusMaxUp,
  MqttInterval,
  MqttTopicPrefix,
  MqttDiscoveryPrefix,
  MqttHost,
  MqttPort,
  MqttTls,
  MqttCaFile,
  MqttUser,
  MqttPasswordFile,
  MqttCommands,
  Count,  // not a key: how many there are
};
constexpr int SETTING_KEY_COUNT = int(Key::Count);

struct SettingKey {
  Key key;
  const char *name;
  SettingKind kind;
  SettingSection section;
  // Numbers: the least and the greatest value, in the kind's unit
  // (hundredths, seconds, a count, an address). Texts: the longest length,
  // in bytes, as max.
  int min;
  int max;
  // The value when the file does not give one, written as the file writes
  // it; "" for a key that then has none.
  const char *fallback;
  // One line for the example file and --help-like listings: what the key
  // does, without its range or default (both come from the row).
  const char *help;
  int times = 1;        // how often the file may give it, each a value of its own
  bool secret = false;  // its value is never shown (--settings says only where it came from)
};

extern const SettingKey SETTING_KEYS[];

const SettingKey &setting_key(Key key);
// The row named `name` (`length` bytes), or null.
const SettingKey *setting_key_named(const char *name, unsigned long length);

struct SectionRow {
  SettingSection section;
  const char *title;    // "Power events (NUT)"
  const char *comment;  // the example file's lines above its keys, each ending in '\n'
};
extern const SectionRow SETTING_SECTIONS[];
extern const int SETTING_SECTION_COUNT;
