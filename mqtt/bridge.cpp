#include "mqtt/bridge.h"

#include "board/control.h"
#include "board/link.h"
#include "board/telemetry.h"
#include "bus/run_state.h"
#include "cli/settings_file.h"
#include "cli/version.h"
#include "mqtt/payloads.h"
#include "mqtt/reading.h"
#include "settings/guarded_file.h"
#include "settings/settings.h"

#include <fcntl.h>
#include <mosquitto.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// The bridge's keys as it uses them (settings/keys.cpp declares them).
struct MqttSettings {
  int interval_s;
  std::string topic_prefix;  // empty: tarnlet/<hostname>
  std::string discovery_prefix;
  std::string host;
  int port;  // 0: the protocol's own
  bool tls;
  std::string ca_file;
  std::string user;
  std::string password_file;
  bool commands;
};

MqttSettings mqtt_settings(const Settings &s) {
  return {setting_number(s, Key::MqttInterval),     setting_text(s, Key::MqttTopicPrefix),
          setting_text(s, Key::MqttDiscoveryPrefix), setting_text(s, Key::MqttHost),
          setting_number(s, Key::MqttPort),          setting_number(s, Key::MqttTls) != 0,
          setting_text(s, Key::MqttCaFile),          setting_text(s, Key::MqttUser),
          setting_text(s, Key::MqttPasswordFile),    setting_number(s, Key::MqttCommands) != 0};
}

int port_of(const MqttSettings &s) { return s.port ? s.port : s.tls ? 8883 : 1883; }

// Why `topic` cannot be a prefix the bridge publishes under, or null: no
// wildcard, no blank, no empty level ("a//b", "/a", "a/").
const char *topic_fault(const std::string &topic) {
  if (topic.empty()) return "has no value";
  if (topic.front() == '/' || topic.back() == '/') return "starts or ends with '/'";
  if (topic.find_first_of("+#") != std::string::npos) return "holds an MQTT wildcard (+ or #)";
  if (topic.find(' ') != std::string::npos) return "holds a blank";
  if (topic.find("//") != std::string::npos) return "holds an empty level ('//')";
  return nullptr;
}

using Clock = std::chrono::steady_clock;

constexpr int QOS = 1;
constexpr int KEEPALIVE_S = 60;
// The library's reconnects: 1 s, doubling up to a minute.
constexpr int RECONNECT_FIRST_S = 1;
constexpr int RECONNECT_MAX_S = 60;
// While a firmware update holds the board: the next try, sooner than the
// interval, so that the board is back as soon as the update ends.
constexpr int UPDATE_RETRY_S = 5;
// A password is a line; anything much longer is not one.
constexpr size_t PASSWORD_MAX = 1024;
// The credential systemd's LoadCredential= gives the unit.
constexpr const char CREDENTIAL_NAME[] = "mqtt_password";

const char *program = "tarnlet-mqtt";

__attribute__((format(printf, 1, 2))) void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fprintf(stderr, "%s: ", program);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  fflush(stderr);
  va_end(args);
}

// ---- the password -----------------------------------------------------------

// The file's first line. False, with the reason said, when the file cannot
// be used: it must be a regular file of root's (or of the user running the
// bridge) that nobody else may read.
bool read_password(const char *path, bool check_mode, std::string *password) {
  const FileGuard guard = {.extra_open_flags = O_NOFOLLOW,
                           .check_owner_and_mode = check_mode,
                           .refused_mode = S_IRWXG | S_IRWXO,
                           .owner_refusal = "owned by another user; the password file must belong to root",
                           .mode_refusal = "readable or writable by group or others; chmod 600 it",
                           .size_refusal = "too large for a password"};
  char text[PASSWORD_MAX + 1];
  const GuardedRead read = guarded_read(path, guard, text, sizeof text);
  if (read.length < 0) {
    say("%s: %s", path, read.why);
    return false;
  }
  const long n = read.length;
  size_t length = 0;
  while (length < size_t(n) && text[length] != '\n' && text[length] != '\r') length++;
  if (memchr(text, 0, length)) {
    say("%s: holds a NUL byte", path);
    return false;
  }
  password->assign(text, length);
  return true;
}

// The unit's credential, when systemd gave one; empty otherwise.
std::string credential_path() {
  const char *dir = getenv("CREDENTIALS_DIRECTORY");
  if (!dir || !dir[0]) return "";
  std::string path = std::string(dir) + "/" + CREDENTIAL_NAME;
  return access(path.c_str(), F_OK) == 0 ? path : "";
}

// mqtt_password_file, or the unit's credential, or no password.
bool load_password(const MqttSettings &s, std::string *password, bool *given) {
  *given = false;
  if (!s.password_file.empty()) {
    *given = true;
    return read_password(s.password_file.c_str(), true, password);
  }
  const std::string path = credential_path();
  if (path.empty()) return true;
  *given = true;
  // systemd makes the credential readable by the service alone.
  return read_password(path.c_str(), false, password);
}

// ---- what the connection thread tells the main thread ------------------------

struct Shared {
  std::mutex m;
  std::condition_variable cv;
  bool stop = false;
  bool connected = false;
  bool connect_event = false;   // (re)connected: publish everything again
  bool birth = false;           // Home Assistant said online
  std::deque<std::pair<std::string, std::string>> commands;
  // The connection's trouble, said once until it connects again.
  bool outage_said = false;
  std::string cause_said;
  // The running bridge tries again; --once and --forget end instead.
  bool retrying = true;
  std::string last_error;  // the library's last error line (TLS)
  int gave_up = 0;         // times the library's loop gave up since the last connection
  long acknowledged_states = 0;
  int state_mid = -1;
  long acknowledged = 0;  // every message the broker acknowledged
};

struct Bridge {
  const BridgePlatform *platform;
  MqttSettings settings;
  Settings file;
  BridgeTopics topics;
  std::string where;  // host:port for messages
  std::string device_name;
  mosquitto *mosq = nullptr;
  Shared shared;
  // The main thread's own.
  bool have_identity = false;
  BoardReadings identity;  // from the last reading that worked
  std::string last_state;
  bool last_ok = false;
  bool have_state = false;
  long readings = 0;
  long states_published = 0;
  long published = 0;  // every message handed to the library
};

void say_trouble_once(Shared &s, const std::string &cause) {
  if (s.outage_said && s.cause_said == cause) return;
  s.outage_said = true;
  s.cause_said = cause;
  say("%s", cause.c_str());
}

void on_connect(mosquitto *mosq, void *obj, int rc) {
  Bridge &b = *static_cast<Bridge *>(obj);
  Shared &s = b.shared;
  std::lock_guard<std::mutex> lock(s.m);
  if (rc != 0) {
    // The broker has answered, and refused.
    std::string cause = b.where + ": the broker refuses the connection: " + mosquitto_connack_string(rc);
    if (rc == 4 || rc == 5) cause += " (check mqtt_user and the password)";
    say_trouble_once(s, s.retrying ? cause + "; retrying" : cause);
    return;
  }
  if (s.outage_said) say("%s: connected again", b.where.c_str());
  s.outage_said = false;
  s.gave_up = 0;
  s.cause_said.clear();
  s.connected = true;
  s.connect_event = true;
  mosquitto_subscribe(mosq, nullptr, b.topics.birth().c_str(), QOS);
  if (b.settings.commands) {
    mosquitto_subscribe(mosq, nullptr, b.topics.fan_command().c_str(), QOS);
    mosquitto_subscribe(mosq, nullptr, b.topics.charger_command().c_str(), QOS);
  }
  s.cv.notify_all();
}

void on_disconnect(mosquitto *, void *obj, int rc) {
  Bridge &b = *static_cast<Bridge *>(obj);
  Shared &s = b.shared;
  std::lock_guard<std::mutex> lock(s.m);
  bool was = s.connected;
  s.connected = false;
  if (rc == 0 || !was) return;
  std::string cause = b.where + ": the connection to the broker is lost (" + mosquitto_strerror(rc) + ")";
  say_trouble_once(s, s.retrying ? cause + "; retrying, at most a minute apart" : cause);
}

void on_message(mosquitto *, void *obj, const mosquitto_message *msg) {
  Bridge &b = *static_cast<Bridge *>(obj);
  Shared &s = b.shared;
  std::string topic = msg->topic;
  std::string payload(static_cast<const char *>(msg->payload), size_t(msg->payloadlen));
  std::lock_guard<std::mutex> lock(s.m);
  if (topic == b.topics.birth()) {
    // Home Assistant's birth message: it has (re)started and forgotten what
    // it was told, retained configs or not.
    if (payload == "online") s.birth = true;
  } else if (b.settings.commands && (topic == b.topics.fan_command() || topic == b.topics.charger_command())) {
    // Only the newest command of each kind waits.
    for (auto it = s.commands.begin(); it != s.commands.end();)
      it = it->first == topic ? s.commands.erase(it) : it + 1;
    s.commands.emplace_back(topic, payload);
  } else {
    return;
  }
  s.cv.notify_all();
}

void on_publish(mosquitto *, void *obj, int mid) {
  Bridge &b = *static_cast<Bridge *>(obj);
  std::lock_guard<std::mutex> lock(b.shared.m);
  if (mid == b.shared.state_mid) b.shared.acknowledged_states++;
  b.shared.acknowledged++;
}

void on_log(mosquitto *, void *obj, int level, const char *text) {
  if (level != MOSQ_LOG_ERR) return;
  Bridge &b = *static_cast<Bridge *>(obj);
  std::lock_guard<std::mutex> lock(b.shared.m);
  b.shared.last_error = text;
}

// Why the library's connection failed, with the TLS library's own line and
// what to check for a TLS failure.
std::string connection_cause(const Bridge &b, int rc, const std::string &last_error) {
  std::string cause = b.where + ": " + (rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc));
  if (rc == MOSQ_ERR_TLS && !last_error.empty()) cause += " (" + last_error + ")";
  if (rc == MOSQ_ERR_TLS) cause += "; check mqtt_ca_file and that mqtt_host is the name in the broker's certificate";
  return cause;
}

// The connection's thread: the library's loop, which reconnects with its
// backoff after a lost connection or one that cannot be made. The loop
// gives up on what it takes for lasting (a TLS failure, a host name that
// does not resolve, a protocol error): said once, then tried again here with
// a backoff of the same kind, which a connection that works starts afresh.
void connection_loop(Bridge *b) {
  Shared &s = b->shared;
  for (;;) {
    int rc = mosquitto_loop_forever(b->mosq, 1000, 1);
    {
      std::lock_guard<std::mutex> lock(s.m);
      if (s.stop) return;
      s.connected = false;
      say_trouble_once(s, connection_cause(*b, rc, s.last_error) + "; retrying");
      s.last_error.clear();
    }
    int wait_s;
    {
      std::lock_guard<std::mutex> lock(s.m);
      wait_s = s.gave_up < 6 ? RECONNECT_FIRST_S << s.gave_up : RECONNECT_MAX_S;
      if (wait_s > RECONNECT_MAX_S) wait_s = RECONNECT_MAX_S;
      s.gave_up++;
    }
    for (int k = 0; k < wait_s * 10; k++) {
      {
        std::lock_guard<std::mutex> lock(s.m);
        if (s.stop) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    mosquitto_reconnect_async(b->mosq);
  }
}

// ---- publishing ---------------------------------------------------------------

int publish(Bridge &b, const std::string &topic, const std::string &payload, int *mid = nullptr) {
  int rc = mosquitto_publish(b.mosq, mid, topic.c_str(), int(payload.size()), payload.data(), QOS, true);
  if (rc == MOSQ_ERR_SUCCESS) b.published++;
  return rc;
}

void publish_discovery(Bridge &b) {
  if (!b.have_identity) return;
  for (int k = 0; k < ENTITY_COUNT; k++) {
    const Entity &e = ENTITIES[k];
    // The command entities without commands: an empty config, so that
    // turning commands off takes them out of Home Assistant.
    if (e.command && !b.settings.commands)
      publish(b, discovery_topic(b.topics, e), "");
    else
      publish(b, discovery_topic(b.topics, e), discovery_payload(b.topics, e, b.identity, b.device_name.c_str()));
  }
}

void publish_state(Bridge &b) {
  if (!b.have_state) return;
  if (publish(b, b.topics.state(), b.last_state) == MOSQ_ERR_SUCCESS) b.states_published++;
  publish(b, b.topics.availability(), b.last_ok ? "online" : "offline");
}

// ---- the board ----------------------------------------------------------------

void read_body(void *context) { bridge_read(static_cast<BridgeReading *>(context)); }

// One reading: the state, and the availability when it changed.
BridgeReading take_reading(Bridge &b) {
  BridgeReading r = {};
  if (!b.platform->frame(read_body, &r, b.platform->self)) {
    r = BridgeReading{};
    snprintf(r.error, sizeof r.error, "%s", b.platform->frame_failure);
  }
  b.readings++;
  if (r.ok != b.last_ok || !b.have_state) {
    if (!r.ok) say("the board gives no reading: %s", r.error);
    else if (b.have_state) say("the board answers again");
  }
  b.last_ok = r.ok;
  b.have_state = true;
  b.last_state = state_payload(r);
  if (r.ok) {
    bool first = !b.have_identity;
    b.identity = r.board;
    b.have_identity = true;
    if (first) publish_discovery(b);
  }
  publish_state(b);
  return r;
}

struct CommandJob {
  std::string topic, payload;
  const BridgeTopics *topics;
  const char *refusal = nullptr;
  char refusal_text[160] = "";
  bool sent = false;
  ControlOutcome outcome;
};

// The fan: one of the select's options, spelt exactly.
// The charger: ON (at the voltage and current the board holds as its
// charger's settings, in -charger_on's ranges) or OFF.
void command_body(void *context) {
  CommandJob &job = *static_cast<CommandJob *>(context);
  bridge_run_begin();
  static Settings settings;
  if (failed(settings_load(&settings))) {
    job.refusal = "the settings file cannot be used";
    bridge_run_end();
    return;
  }
  set_board_address(setting_number(settings, Key::BoardAddress));
  if (job.topic == job.topics->fan_command()) {
    const int speed = fan_option_speed(job.payload);
    if (speed < 0) {
      snprintf(job.refusal_text, sizeof job.refusal_text, "not one of %s", fan_options_text().c_str());
      job.refusal = job.refusal_text;
      bridge_run_end();
      return;
    }
    job.sent = true;
    job.outcome = board_fan_speed(speed);
  } else if (job.payload == "OFF") {
    job.sent = true;
    job.outcome = board_charger_off();
  } else if (job.payload == "ON") {
    BoardReadings r;
    if (failed(board_read_readings(&r))) {
      job.outcome = control_outcome(Status::Failed, ControlCause::ReadFailed);
    } else {
      float set_v = 0, set_a = 0;
      job.outcome = board_charger_on(r.charge_v, r.charge_a, &set_v, &set_a);
      job.sent = job.outcome.cause != ControlCause::VoltsOutOfRange && job.outcome.cause != ControlCause::AmpsOutOfRange;
      if (!job.sent) {
        snprintf(job.refusal_text, sizeof job.refusal_text,
                 "the board's charger settings (%.2f V, %.2f A) are outside -charger_on's ranges (%.0f to %.0f V, "
                 "%.1f to %.0f A); set them with tarnlet -charger_on",
                 double(r.charge_v), double(r.charge_a), double(CHARGE_VOLTS_MIN), double(CHARGE_VOLTS_MAX),
                 CHARGE_AMPS_MIN, double(CHARGE_AMPS_MAX));
        job.refusal = job.refusal_text;
      }
    }
  } else {
    job.refusal = "not ON or OFF";
  }
  fflush(stderr);
  bridge_run_end();
}

void run_command(Bridge &b, const std::string &topic, const std::string &payload) {
  CommandJob job;
  job.topic = topic;
  job.payload = payload;
  job.topics = &b.topics;
  if (!b.platform->frame(command_body, &job, b.platform->self)) job.refusal = b.platform->frame_failure;
  std::string shown = payload.substr(0, 64);
  for (char &c : shown)
    if ((unsigned char)c < 0x20 || c == 0x7F) c = '?';
  if (job.refusal)
    say("%s: '%s' refused: %s; nothing sent", topic.c_str(), shown.c_str(), job.refusal);
  else if (failed(job.outcome.status))
    say("%s: '%s' failed on the board", topic.c_str(), shown.c_str());
}

// ---- setting up -----------------------------------------------------------------

void hostname_of(char *out, size_t size) {
  if (gethostname(out, size) != 0) out[0] = 0;
  out[size - 1] = 0;
}

bool setup_topics(Bridge &b) {
  std::string prefix = b.settings.topic_prefix;
  if (prefix.empty()) {
    // tarnlet/<hostname>, the name made one topic level.
    char host[256];
    hostname_of(host, sizeof host);
    prefix = "tarnlet/";
    for (const char *p = host[0] ? host : "localhost"; *p; p++) {
      char c = *p;
      bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
      prefix += plain ? c : '_';
    }
  }
  const struct {
    const char *key;
    const std::string &value;
  } topics[] = {{"mqtt_topic_prefix", prefix}, {"mqtt_discovery_prefix", b.settings.discovery_prefix}};
  for (const auto &t : topics) {
    if (const char *fault = topic_fault(t.value)) {
      say("%s: %s: %s", b.file.path, t.key, fault);
      return false;
    }
  }
  b.topics.prefix = prefix;
  b.topics.discovery_prefix = b.settings.discovery_prefix;
  std::string id;
  for (char c : b.platform->machine_id(b.platform->self))
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) id += c;
  if (id.empty()) {
    say("the machine id is missing or not hexadecimal (/etc/machine-id): the device has no id");
    return false;
  }
  b.topics.device_id = device_id(id.c_str(), setting_number(b.file, Key::BoardAddress));
  const size_t slash = prefix.rfind('/');
  b.device_name = "Power board " + (slash == std::string::npos ? prefix : prefix.substr(slash + 1));
  b.where = b.settings.host + ":" + std::to_string(port_of(b.settings));
  return true;
}

// The client, with the will and the credentials set before it connects.
bool make_client(Bridge &b, bool forgetting, const std::string &password, bool has_password) {
  const char *client_suffix = forgetting ? "-forget" : "";
  std::string client_id = "tarnlet-mqtt-" + b.topics.device_id.substr(8) + client_suffix;
  b.mosq = mosquitto_new(client_id.c_str(), true, &b);
  if (!b.mosq) {
    say("the MQTT client cannot be made: %s", strerror(errno));
    return false;
  }
  mosquitto_int_option(b.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_threaded_set(b.mosq, true);
  mosquitto_connect_callback_set(b.mosq, on_connect);
  mosquitto_disconnect_callback_set(b.mosq, on_disconnect);
  mosquitto_message_callback_set(b.mosq, on_message);
  mosquitto_publish_callback_set(b.mosq, on_publish);
  mosquitto_log_callback_set(b.mosq, on_log);
  mosquitto_reconnect_delay_set(b.mosq, RECONNECT_FIRST_S, RECONNECT_MAX_S, true);
  // --forget takes the availability away: no will of its own puts it back.
  int rc = forgetting ? MOSQ_ERR_SUCCESS
                      : mosquitto_will_set(b.mosq, b.topics.availability().c_str(), 7, "offline", QOS, true);
  if (rc == MOSQ_ERR_SUCCESS && (!b.settings.user.empty() || has_password))
    rc = mosquitto_username_pw_set(b.mosq, b.settings.user.empty() ? nullptr : b.settings.user.c_str(),
                                   has_password ? password.c_str() : nullptr);
  if (rc == MOSQ_ERR_SUCCESS && b.settings.tls) {
    // The broker's certificate must come from the authorities named (or the
    // system's) and carry mqtt_host's name.
    const char *ca_file = b.settings.ca_file.empty() ? nullptr : b.settings.ca_file.c_str();
    rc = mosquitto_tls_set(b.mosq, ca_file, ca_file ? nullptr : "/etc/ssl/certs", nullptr, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(b.mosq, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(b.mosq, false);
    if (rc != MOSQ_ERR_SUCCESS) {
      say("%s: TLS cannot be set up: %s", ca_file ? ca_file : "/etc/ssl/certs", mosquitto_strerror(rc));
      return false;
    }
  } else if (!b.settings.ca_file.empty()) {
    say("mqtt_ca_file is set but mqtt_tls is not yes: the connection is not encrypted");
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    say("the MQTT client cannot be set up: %s", mosquitto_strerror(rc));
    return false;
  }
  return true;
}

void usage(FILE *out, const BridgePlatform &p) {
  fprintf(out, "usage: %s %s%s[--config FILE] [--once | --forget | --settings | --help | --version]\n",
          p.program, p.usage_words, p.usage_words[0] ? " " : "");
}

const char HELP[] =
    "Publishes the power board's readings, power state and schedule to an MQTT\n"
    "broker every mqtt_interval seconds, with Home Assistant's discovery configs.\n"
    "The connection and the topics are set in the settings file.\n"
    "  --config FILE  the settings file (also --nut-config FILE)\n"
    "  --once         one reading: publish the configs, the state and the\n"
    "                 availability, wait for the broker's acknowledgement,\n"
    "                 exit (0: published, 1: no broker or no reading)\n"
    "  --forget       remove this board's entities from Home Assistant (empty\n"
    "                 retained configs) and its retained state, then exit\n"
    "  --settings     print the MQTT settings in force and where each came from\n"
    "  --help         this text\n"
    "  --version      the version\n";

// --settings: the file's keys in force as tarnlet --settings shows them,
// then where the password comes from, never the password.
int print_settings(const Bridge &b) {
  if (failed(settings_command(stdout, nullptr))) return 1;
  if (!b.settings.password_file.empty())
    printf("MQTT password: from %s\n", b.settings.password_file.c_str());
  else if (!credential_path().empty())
    printf("MQTT password: from systemd's credential %s\n", CREDENTIAL_NAME);
  else
    printf("MQTT password: none\n");
  printf("MQTT topics: %s/state, %s/availability; discovery under %s as %s\n", b.topics.prefix.c_str(),
         b.topics.prefix.c_str(), b.topics.discovery_prefix.c_str(), b.topics.device_id.c_str());
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

// Connects and waits for the broker's answer (at most CONNECT_WAIT_S), on
// this thread: for the runs that end, --forget and --once.
constexpr int CONNECT_WAIT_S = 30;
bool connect_here(Bridge &b, Clock::time_point deadline) {
  b.shared.retrying = false;
  int rc = mosquitto_connect(b.mosq, b.settings.host.c_str(), port_of(b.settings), KEEPALIVE_S);
  if (rc != MOSQ_ERR_SUCCESS) {
    say("%s", connection_cause(b, rc, b.shared.last_error).c_str());
    return false;
  }
  // The TLS handshake and the broker's answer come in the loop: a failure
  // there is the connection's, said with its cause.
  while (!b.shared.connected && !b.shared.outage_said && Clock::now() < deadline)
    if ((rc = mosquitto_loop(b.mosq, 100, 1)) != MOSQ_ERR_SUCCESS) break;
  if (!b.shared.connected && !b.shared.outage_said) {
    if (rc != MOSQ_ERR_SUCCESS)
      say("%s", connection_cause(b, rc, b.shared.last_error).c_str());
    else
      say("%s: no answer from the broker", b.where.c_str());
  }
  return b.shared.connected;
}

// --forget: empty retained configs for every entity, and the state and the
// availability taken away; each acknowledged by the broker before the exit.
int forget(Bridge &b) {
  auto deadline = Clock::now() + std::chrono::seconds(CONNECT_WAIT_S);
  if (!connect_here(b, deadline)) return 1;
  for (int k = 0; k < ENTITY_COUNT; k++) publish(b, discovery_topic(b.topics, ENTITIES[k]), "");
  publish(b, b.topics.state(), "");
  publish(b, b.topics.availability(), "");
  // A disconnect once every message has gone: the library sends in order,
  // and the broker has them when it answers the last.
  int last = -1;
  publish(b, b.topics.availability(), "", &last);
  b.shared.state_mid = last;
  while (b.shared.acknowledged_states == 0 && Clock::now() < deadline)
    if (mosquitto_loop(b.mosq, 100, 1) != MOSQ_ERR_SUCCESS) break;
  bool done = b.shared.acknowledged_states > 0;
  mosquitto_disconnect(b.mosq);
  for (int k = 0; k < 10 && mosquitto_loop(b.mosq, 100, 1) == MOSQ_ERR_SUCCESS; k++) {
  }
  if (!done) {
    say("%s: the broker did not acknowledge the removal", b.where.c_str());
    return 1;
  }
  printf("removed %d entities of %s and its state under %s\n", ENTITY_COUNT, b.topics.device_id.c_str(),
         b.topics.prefix.c_str());
  return 0;
}

// --once: one reading published as the running bridge publishes its first
// (the discovery configs when the board answers, the state, the
// availability), every message acknowledged, then a clean disconnect: the
// retained availability stays what the reading said.
int once(Bridge &b) {
  auto deadline = Clock::now() + std::chrono::seconds(CONNECT_WAIT_S);
  if (!connect_here(b, deadline)) return 1;
  // What arrived with the connection (Home Assistant's birth message, a
  // command) waits for the running bridge.
  b.shared.connect_event = false;
  BridgeReading r = take_reading(b);
  while (b.shared.acknowledged < b.published && b.shared.connected && Clock::now() < deadline)
    if (mosquitto_loop(b.mosq, 100, 1) != MOSQ_ERR_SUCCESS) break;
  bool done = b.shared.acknowledged >= b.published;
  mosquitto_disconnect(b.mosq);
  mosquitto_loop(b.mosq, 100, 1);
  if (!done) {
    say("%s: the broker did not acknowledge the state", b.where.c_str());
    return 1;
  }
  return r.ok ? 0 : 1;
}

int run(Bridge &b) {
  Shared &s = b.shared;
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&signals, &sig);
    std::lock_guard<std::mutex> lock(s.m);
    s.stop = true;
    s.cv.notify_all();
  });

  int rc = mosquitto_connect_async(b.mosq, b.settings.host.c_str(), port_of(b.settings), KEEPALIVE_S);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::lock_guard<std::mutex> lock(s.m);
    say_trouble_once(s, b.where + ": " + (rc == MOSQ_ERR_ERRNO ? strerror(errno) : mosquitto_strerror(rc)) +
                            "; retrying, at most a minute apart");
  }
  std::thread connection(connection_loop, &b);

  auto next_reading = Clock::now();
  for (;;) {
    bool connect_event = false, birth = false;
    std::deque<std::pair<std::string, std::string>> commands;
    {
      std::unique_lock<std::mutex> lock(s.m);
      s.cv.wait_until(lock, next_reading,
                      [&] { return s.stop || s.connect_event || s.birth || !s.commands.empty(); });
      if (s.stop) break;
      std::swap(connect_event, s.connect_event);
      std::swap(birth, s.birth);
      commands.swap(s.commands);
    }
    for (auto &c : commands) run_command(b, c.first, c.second);
    if (connect_event) {
      // Everything again, on a broker that may have lost it: the configs,
      // then the state and the availability.
      publish_discovery(b);
      publish_state(b);
    } else if (birth) {
      publish_discovery(b);
    }
    if (!commands.empty() || Clock::now() >= next_reading) {
      BridgeReading r = take_reading(b);
      int wait_s = r.update_in_progress ? std::min(UPDATE_RETRY_S, b.settings.interval_s) : b.settings.interval_s;
      next_reading = Clock::now() + std::chrono::seconds(wait_s);
    }
  }

  // A stop asked for: offline, said by the bridge itself rather than left to
  // the will, and the connection closed.
  int last = -1;
  bool connected;
  {
    std::lock_guard<std::mutex> lock(s.m);
    connected = s.connected;
  }
  if (connected) publish(b, b.topics.availability(), "offline", &last);
  auto deadline = Clock::now() + std::chrono::seconds(2);
  (void)last;
  while (connected && mosquitto_want_write(b.mosq) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  mosquitto_disconnect(b.mosq);
  connection.join();
  waiter.join();
  say("stopped after %ld readings, %ld states published", b.readings, b.states_published);
  return 0;
}

}  // namespace

int bridge_main(int argc, char **argv, const BridgePlatform &platform) {
  program = platform.program;
  bool forget_asked = false, settings_asked = false, once_asked = false;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if ((strcmp(a, "--config") == 0 || strcmp(a, "--nut-config") == 0) && i + 1 < argc) {
      settings_file_name(argv[++i]);
    } else if (strcmp(a, "--forget") == 0) {
      forget_asked = true;
    } else if (strcmp(a, "--once") == 0) {
      once_asked = true;
    } else if (strcmp(a, "--settings") == 0) {
      settings_asked = true;
    } else if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
      usage(stdout, platform);
      fputs(HELP, stdout);
      return 0;
    } else if (strcmp(a, "--version") == 0) {
      printf("%s %s\n", platform.program, TOOL_VERSION_TEXT);
      return 0;
    } else {
      say("%s: unknown option or missing value (see --help)", a);
      usage(stderr, platform);
      return 2;
    }
  }
  if (int(forget_asked) + int(settings_asked) + int(once_asked) > 1) {
    say("--once, --forget and --settings: one at a time");
    return 2;
  }
  Bridge b;
  b.platform = &platform;
  if (failed(settings_load(&b.file))) return 1;
  b.settings = mqtt_settings(b.file);
  if (!setup_topics(b)) return 1;
  if (settings_asked) return print_settings(b);

  std::string password;
  bool has_password = false;
  if (!load_password(b.settings, &password, &has_password)) return 1;
  mosquitto_lib_init();
  int status = 1;
  if (make_client(b, forget_asked, password, has_password)) {
    // The password stays with the library alone.
    std::fill(password.begin(), password.end(), '\0');
    status = forget_asked ? forget(b) : once_asked ? once(b) : run(b);
  }
  if (b.mosq) mosquitto_destroy(b.mosq);
  mosquitto_lib_cleanup();
  return status;
}
