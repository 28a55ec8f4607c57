#include "mqtt/settings.h"

#include <cstring>

// The interval's floor keeps a reading's bus traffic a small share of the
// bus; a day is the longest a reading may be stale. The topic prefix's
// default names the host, so that several Pis share a broker.
const MqttKey MQTT_KEYS[] = {
    {"mqtt_interval", MqttKind::Seconds, 1, 86400, 60, "", "seconds between two readings of the board",
     &MqttSettings::interval_s, nullptr},
    {"mqtt_topic_prefix", MqttKind::Topic, 0, 0, 0, "",
     "the topics' first levels [tarnlet/<hostname>]", nullptr, &MqttSettings::topic_prefix},
    {"mqtt_discovery_prefix", MqttKind::Topic, 0, 0, 0, "homeassistant",
     "Home Assistant's discovery prefix", nullptr, &MqttSettings::discovery_prefix},
    {"mqtt_host", MqttKind::Host, 0, 0, 0, "localhost", "the broker's host name or address", nullptr,
     &MqttSettings::host},
    {"mqtt_port", MqttKind::Port, 0, 65535, 0, "", "the broker's port [1883, 8883 with TLS]",
     &MqttSettings::port, nullptr},
    {"mqtt_tls", MqttKind::YesNo, 0, 1, 0, "", "TLS to the broker, its name checked against its certificate",
     &MqttSettings::tls, nullptr},
    {"mqtt_ca_file", MqttKind::Path, 0, 0, 0, "",
     "the certificate authorities the broker's certificate must come from [the system's]", nullptr,
     &MqttSettings::ca_file},
    {"mqtt_user", MqttKind::Name, 0, 0, 0, "", "the user name at the broker [none]", nullptr,
     &MqttSettings::user},
    {"mqtt_password_file", MqttKind::Path, 0, 0, 0, "",
     "a file readable only by root that holds the password [systemd's credential mqtt_password]", nullptr,
     &MqttSettings::password_file},
    {"mqtt_commands", MqttKind::YesNo, 0, 1, 0, "", "take the fan's and the charger's commands from the broker",
     &MqttSettings::commands, nullptr},
};
const int MQTT_KEY_COUNT = int(sizeof MQTT_KEYS / sizeof MQTT_KEYS[0]);
static_assert(sizeof MQTT_KEYS / sizeof MQTT_KEYS[0] <= sizeof(MqttSettings::line) / sizeof(int));

namespace {

bool is_named(const char *name, size_t length, const char *key) {
  return strlen(key) == length && memcmp(name, key, length) == 0;
}

bool printable(const char *value, size_t length) {
  for (size_t i = 0; i < length; i++)
    if ((unsigned char)value[i] < 0x20 || value[i] == 0x7F) return false;
  return true;
}

// Up to five digits.
bool whole_number(const char *value, size_t length, int *out) {
  if (length == 0 || length > 5) return false;
  int n = 0;
  for (size_t i = 0; i < length; i++) {
    if (value[i] < '0' || value[i] > '9') return false;
    n = n * 10 + (value[i] - '0');
  }
  *out = n;
  return true;
}

// What is wrong with `value` as a text of `kind`, or null.
const char *text_fault(MqttKind kind, const char *value, size_t length) {
  if (length >= MQTT_TEXT_MAX) return "too long";
  if (!printable(value, length)) return "holds a control character";
  switch (kind) {
    case MqttKind::Host:
      if (length == 0) return "has no value";
      for (size_t i = 0; i < length; i++)
        if (value[i] == ' ' || value[i] == '/') return "not a host name or address";
      break;
    case MqttKind::Topic:
      // Published to, so no wildcard; an empty level ("a//b", "/a") is a
      // topic of its own that no one means.
      if (length == 0) return "has no value";
      if (value[0] == '/' || value[length - 1] == '/') return "starts or ends with '/'";
      for (size_t i = 0; i < length; i++) {
        if (value[i] == '+' || value[i] == '#') return "holds an MQTT wildcard (+ or #)";
        if (value[i] == ' ') return "holds a blank";
        if (value[i] == '/' && value[i + 1] == '/') return "holds an empty level ('//')";
      }
      break;
    case MqttKind::Path:
      if (length == 0 || value[0] != '/') return "not an absolute path";
      break;
    default: break;
  }
  return nullptr;
}

}  // namespace

void mqtt_settings_defaults(MqttSettings *s) {
  *s = MqttSettings{};
  for (const MqttKey &k : MQTT_KEYS) {
    if (k.number) s->*k.number = k.number_default;
    if (k.text) snprintf(s->*k.text, MQTT_TEXT_MAX, "%s", k.text_default);
  }
}

SettingLine mqtt_setting_line(const char *name, size_t name_length, const char *value,
                              size_t value_length, int line, MqttSettings *s, const char **what) {
  // Said plainly: a password here would be readable by every user.
  if (is_named(name, name_length, "mqtt_password")) {
    *what = "the password is never kept in this file, which every user may read (put it in the file "
            "mqtt_password_file names, or in systemd's credential mqtt_password)";
    return SettingLine::Refused;
  }
  for (int n = 0; n < MQTT_KEY_COUNT; n++) {
    const MqttKey &k = MQTT_KEYS[n];
    if (!is_named(name, name_length, k.name)) continue;
    if (s->line[n]) {
      *what = "given twice";
      return SettingLine::Refused;
    }
    if (k.number) {
      int v = 0;
      if (k.kind == MqttKind::YesNo) {
        if (is_named(value, value_length, "yes")) v = 1;
        else if (is_named(value, value_length, "no")) v = 0;
        else {
          *what = "not yes or no";
          return SettingLine::Refused;
        }
      } else if (!whole_number(value, value_length, &v)) {
        *what = k.kind == MqttKind::Seconds ? "not a whole number of seconds" : "not a whole number";
        return SettingLine::Refused;
      } else if (v < k.min || v > k.max) {
        static char range[64];
        snprintf(range, sizeof range, k.kind == MqttKind::Seconds ? "out of range (%d to %d s)" : "out of range (%d to %d)",
                 k.min, k.max);
        *what = range;
        return SettingLine::Refused;
      }
      s->*k.number = v;
    } else {
      if (const char *fault = text_fault(k.kind, value, value_length)) {
        *what = fault;
        return SettingLine::Refused;
      }
      memcpy(s->*k.text, value, value_length);
      (s->*k.text)[value_length] = 0;
    }
    s->line[n] = line;
    return SettingLine::Taken;
  }
  return SettingLine::NotSchedule;
}

void mqtt_setting_text(const MqttSettings &s, const MqttKey &k, char *out, size_t size) {
  if (k.kind == MqttKind::YesNo)
    snprintf(out, size, "%s", s.*k.number ? "yes" : "no");
  else if (k.number)
    snprintf(out, size, "%d", s.*k.number);
  else
    snprintf(out, size, "%s", s.*k.text);
}

void mqtt_topic_prefix(const MqttSettings &s, const char *hostname, char *out, size_t size) {
  if (s.topic_prefix[0]) {
    snprintf(out, size, "%s", s.topic_prefix);
    return;
  }
  if (!hostname[0]) hostname = "localhost";
  int n = snprintf(out, size, "tarnlet/");
  for (const char *p = hostname; *p && size_t(n) + 1 < size; p++) {
    char c = *p;
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out[n++] = plain ? c : '_';
  }
  out[n] = 0;
}

int mqtt_port(const MqttSettings &s) { return s.port ? s.port : s.tls ? 8883 : 1883; }
