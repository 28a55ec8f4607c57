// What the bridge publishes, as text: the state document, the entities'
// discovery configs for Home Assistant. Built from the reading and the
// tables here; the connection (mqtt/bridge.h) only sends them.
#pragma once

#include "mqtt/reading.h"

#include <string>
#include <vector>

// The topics of one bridge.
struct BridgeTopics {
  std::string prefix;            // tarnlet/<hostname>
  std::string discovery_prefix;  // homeassistant
  std::string device_id;         // tarnlet_<machine>_<address>: the device's and entities' ids
  std::string state() const { return prefix + "/state"; }
  std::string availability() const { return prefix + "/availability"; }
  std::string fan_command() const { return prefix + "/fan/set"; }
  std::string charger_command() const { return prefix + "/charger/set"; }
  std::string birth() const { return discovery_prefix + "/status"; }
};

// The state: every member of -status's document, the power status as NUT
// gets it, the RTC's time, the armed wake, the schedule's next sleep and
// wake, the time of the reading, and `error` (null, or why the board gave
// no reading; then only the time of the reading beside it).
std::string state_payload(const BridgeReading &r);

// One entity Home Assistant makes from a discovery config.
struct Entity {
  const char *component;  // sensor, binary_sensor, select, switch
  const char *object_id;
  const char *name;
  const char *device_class;  // null: none
  const char *state_class;
  const char *unit;
  const char *value_template;
  const char *entity_category;  // null, or "diagnostic"
  const char *icon;
  bool command;  // a command entity: only with mqtt_commands=yes
};
extern const Entity ENTITIES[];
extern const int ENTITY_COUNT;

// The fan select's options: off, then the speeds -fan_speed names as its
// values.
std::vector<std::string> fan_options();
// The options as a refusal lists them: "off, 50, 75, 100".
std::string fan_options_text();
// The speed in percent of the option `payload` spells exactly (0 for off),
// or -1 when it spells none.
int fan_option_speed(const std::string &payload);

std::string discovery_topic(const BridgeTopics &t, const Entity &e);
// The entity's config, for a board of this identity (`board` from a reading
// that worked).
std::string discovery_payload(const BridgeTopics &t, const Entity &e, const BoardReadings &board,
                              const char *device_name);

// The device's id: the Pi's machine id (the board carries no serial number)
// and the board's bus address, known without a reading, so that --forget
// removes a board that no longer answers.
std::string device_id(const char *machine_id, int board_address);
