// The MQTT bridge's keys in the settings file, one row each: name, kind,
// range, default and the line of help. The file's reader asks this table
// about every name it does not hold itself (cli/nut_config.cpp), so the tool
// takes a file with these keys and checks them as the bridge does; the
// bridge's --settings prints them from the rows. No key holds the password:
// the settings file is readable by everyone.
#pragma once

#include "cli/schedule_settings.h"  // SettingLine

#include <cstddef>
#include <cstdio>

constexpr int MQTT_TEXT_MAX = 256;

struct MqttSettings {
  int interval_s;
  char topic_prefix[MQTT_TEXT_MAX];  // empty: tarnlet/<hostname>
  char discovery_prefix[MQTT_TEXT_MAX];
  char host[MQTT_TEXT_MAX];
  int port;  // 0: 1883, or 8883 with TLS
  int tls;
  char ca_file[MQTT_TEXT_MAX];  // empty: the system's certificate authorities
  char user[MQTT_TEXT_MAX];     // empty: no user name
  char password_file[MQTT_TEXT_MAX];  // empty: systemd's credential, or none
  int commands;
  // The line of the settings file that gave each key (0: its default), in
  // the table's order.
  int line[16];
};

enum class MqttKind {
  Seconds,  // a whole number of seconds
  Port,     // 0 to 65535; 0 for the protocol's own
  YesNo,
  Host,     // a host name or address
  Topic,    // MQTT topic levels: no wildcard, no empty level
  Path,     // an absolute path
  Name,     // printable text
};

struct MqttKey {
  const char *name;
  MqttKind kind;
  int min, max;           // for numbers and yes/no
  int number_default;
  const char *text_default;  // for texts ("" for none)
  const char *help;
  int MqttSettings::*number;
  char (MqttSettings::*text)[MQTT_TEXT_MAX];
};

extern const MqttKey MQTT_KEYS[];
extern const int MQTT_KEY_COUNT;

// Every key at its default.
void mqtt_settings_defaults(MqttSettings *s);

// Takes NAME=VALUE when NAME is one of the table's (cli/schedule_settings.h
// tells the outcomes).
SettingLine mqtt_setting_line(const char *name, size_t name_length, const char *value,
                              size_t value_length, int line, MqttSettings *s, const char **what);

// The key's value in force as the file would write it, into `out`.
void mqtt_setting_text(const MqttSettings &s, const MqttKey &key, char *out, size_t size);

// The topic prefix in force: mqtt_topic_prefix, or tarnlet/<hostname> with
// the host's name made a topic level (characters other than letters, digits,
// '-' and '_' as '_').
void mqtt_topic_prefix(const MqttSettings &s, const char *hostname, char *out, size_t size);
// The port in force: mqtt_port, or 1883 (8883 with TLS).
int mqtt_port(const MqttSettings &s);
