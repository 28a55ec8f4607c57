// The power events for Network UPS Tools: --nut's state file, its settings
// file, the script that keeps the state current, and the shutdown hook that
// has the board cut the power when NUT asked for it.
#include "maintenance/firmware.h"
#include "sim/sim.h"
#include "tests/board_world.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace {

const std::string SOURCE = TARNLET_SOURCE_DIR;

// The settings the tests run with: the battery is low at 12.01 V, a value
// the board's battery scale shows (raw 744).
const std::string SETTINGS =
    "# test settings\n"
    "low_battery_volts = 12.01\n"
    "battery_wake_volts=12.80\n"
    "\tsolar_wake_volts = 16   \n"
    "\n"
    "power_off_delay_seconds=60\n"
    "board_address=0x00\n";

bool exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// A board on a sunny day: charger on, panel at 18.07 V over a battery at
// 12.91 V; the identity of PCODE 260, PCB 2.1, firmware 2.3.
BoardWorld sunny_board() {
  BoardWorld b;
  b.u8(REG_PCB_REV, 0x21).u16(REG_PCODE, 260).u8(REG_FW_REV, 0x23).u8(REG_CHARGER, CHARGER_ON);
  b.u16(REG_BATTERY_V, 800).u16(REG_SOLAR_V, 560).u16(REG_SOLAR_CURRENT, 120);
  b.u16(REG_CURRENT_5V, 99).u16(REG_TEMPERATURE, 320);
  return b;
}

std::string state(const std::string &charger, const std::string &battery,
                  const std::string &solar, const std::string &status) {
  return "battery.charger.status: " + charger + "\n"
         "battery.voltage: " + battery + "\n"
         "battery.voltage.low: 12.01\n"
         "device.mfr: unknown\n"
         "device.model: PCODE 260 PCB 2.1\n"
         "input.current: 0.61\n"
         "input.voltage: " + solar + "\n"
         "output.current: 0.50\n"
         "ups.firmware: 2.3\n"
         "ups.mfr: unknown\n"
         "ups.model: PCODE 260 PCB 2.1\n"
         "ups.status: " + status + "\n"
         "ups.temperature: 30\n";
}

// What standard error holds when the board at 0x00 does not answer.
const std::string NO_ANSWER =
    "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n"
    "tarnlet: --nut: no state printed\n";

struct NutCase {
  const char *name;
  BoardWorld board;
  std::string expected;
};

TEST(Nut, prints_the_state_as_dummy_ups_variables) {
  const NutCase cases[] = {
      {"charging", sunny_board(), state("charging", "12.91", "18.07", "OL CHRG")},
      {"on battery at night", sunny_board().u16(REG_SOLAR_V, 0),
       state("discharging", "12.91", "0.00", "OB")},
      {"panel level with the battery", sunny_board().u16(REG_SOLAR_V, 400),
       state("discharging", "12.91", "12.91", "OB")},
      {"charger off in the sun", sunny_board().u8(REG_CHARGER, 0xFE),
       state("discharging", "12.91", "18.07", "OB")},
      {"at the low threshold", sunny_board().u16(REG_SOLAR_V, 0).u16(REG_BATTERY_V, 744),
       state("discharging", "12.01", "0.00", "OB LB")},
      {"one count above it", sunny_board().u16(REG_SOLAR_V, 0).u16(REG_BATTERY_V, 745),
       state("discharging", "12.02", "0.00", "OB")},
      {"low while charging", sunny_board().u16(REG_BATTERY_V, 700),
       state("charging", "11.30", "18.07", "OL LB CHRG")},
  };
  std::string settings = settings_file(SETTINGS);
  for (const NutCase &c : cases) {
    SimRun run = run_sim(c.board.world(), {"--nut-config", settings, "--nut"});
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.out, c.expected) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    // One read of the register image, and nothing written.
    EXPECT_EQ(board_reads(run), (std::vector<std::pair<int, int>>{{0, REGISTER_IMAGE_SIZE}})) << c.name;
    EXPECT_TRUE(writes_to(run, 0).size() == 1) << c.name;  // the read pointer only
  }
}

TEST(Nut, a_board_that_does_not_answer_gives_no_state_and_fails) {
  std::string settings = settings_file(SETTINGS);
  json no_board = traced_world();
  no_board["boards"] = json::array();
  SimRun gone = run_sim(no_board, {"--nut-config", settings, "--nut"});
  EXPECT_EQ(gone.out, "");
  EXPECT_EQ(gone.err, NO_ANSWER);
  EXPECT_NE(gone.exit_code, 0);

  // The pointer went out but the data did not come back, or the board held
  // the clock: the board link's lines go to standard error too.
  struct Faulted {
    json fault;
    std::string err;
  };
  const Faulted faulted[] = {
      {read_nack(), "Error: I2C read error\n" + NO_ANSWER},
      {{{"addr", 0}, {"dir", "write"}, {"effect", "clkt"}},
       "tarnlet: board at 0x00: no answer: clock-stretch timeout (run tarnlet -i2c_find to look for "
       "the board)\ntarnlet: --nut: no state printed\n"},
      {{{"addr", 0}, {"dir", "read"}, {"effect", "clkt"}},
       "Error: I2C read error\ntarnlet: board at 0x00: no answer: clock-stretch timeout (run tarnlet "
       "-i2c_find to look for the board)\ntarnlet: --nut: no state printed\n"},
  };
  for (const Faulted &f : faulted) {
    SimRun r = run_sim(sunny_board().fault(f.fault).world(), {"--nut-config", settings, "--nut"});
    EXPECT_EQ(r.out, "") << f.fault;
    EXPECT_EQ(r.err, f.err) << f.fault;
    EXPECT_EQ(r.exit_code, 1) << f.fault;
  }

  SimRun bootloader = run_sim(sunny_board().in_bootloader().world(),
                              {"--nut-config", settings, "--nut"});
  EXPECT_EQ(bootloader.out, "");
  EXPECT_EQ(bootloader.err,
            "tarnlet: --nut: the board at address 0x00 does not answer with its application "
            "firmware's signature; no state printed\n");
  EXPECT_NE(bootloader.exit_code, 0);
}

TEST(Nut, asks_the_board_at_the_settings_address_unless_the_command_line_names_one) {
  std::string settings = settings_file(std::regex_replace(SETTINGS, std::regex("board_address=0x00"),
                                                          "board_address=41"));
  json world = sunny_board().world();
  world["boards"][0]["address"] = 0x41;
  world["boards"][0]["registers"][REG_I2C_ADDR] = 0x41;
  SimRun at_41 = run_sim(world, {"--nut-config", settings, "--nut"});
  EXPECT_EQ(at_41.exit_code, 0) << at_41.err;
  EXPECT_EQ(at_41.out, state("charging", "12.91", "18.07", "OL CHRG"));
  SimRun at_0 = run_sim(world, {"--nut-config", settings, "-i2c_addr", "0", "--nut"});
  EXPECT_EQ(at_0.err, NO_ANSWER);
  EXPECT_EQ(at_0.out, "");
}

TEST(Nut, a_state_that_cannot_be_written_whole_fails) {
  std::string dir = make_temp_dir();
  std::string settings = settings_file(SETTINGS, dir);
  write_file(dir + "/world.json", sunny_board().world().dump());
  std::string command = sim_shell_command() + " '" + dir + "/world.json' --nut-config '" + settings +
                        "' --nut >/dev/full 2>'" + dir + "/err'";
  int status = system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_file(dir + "/err"), "tarnlet: --nut: standard output: No space left on device\n");
}

TEST(Nut, refuses_a_settings_file_that_is_not_sound_before_touching_the_bus) {
  struct Bad {
    std::string text;
    std::string error;  // after "tarnlet: FILE"
  };
  const std::string rest =
      "battery_wake_volts=12.80\nsolar_wake_volts=16\npower_off_delay_seconds=60\nboard_address=00\n";
  const Bad cases[] = {
      {"low_battery_volts=11.8V\n" + rest, ":1: low_battery_volts: not a voltage (volts with at most two decimals)"},
      {"low_battery_volts=11.805\n" + rest, ":1: low_battery_volts: not a voltage (volts with at most two decimals)"},
      {"low_battery_volts=$(reboot)\n" + rest, ":1: low_battery_volts: not a voltage (volts with at most two decimals)"},
      {"low_battery_volts=0\n" + rest, ":1: low_battery_volts: out of range (0.01 to 30.00 V)"},
      {"low_battery_volts=30.01\n" + rest, ":1: low_battery_volts: out of range (0.01 to 30.00 V)"},
      {"low_battery_volts=11.80\n" + rest + "power_off_delay_seconds=9\n", ":6: power_off_delay_seconds: given twice"},
      {"power_off_delay_seconds=5\nlow_battery_volts=11.80\n" + rest,
       ":1: power_off_delay_seconds: out of range (10 to 255 s)"},
      {"board_address=6f\nlow_battery_volts=11.80\n" + rest,
       ":1: board_address: out of range (00 to 7F, not the RTC's 6F)"},
      {"board_address=0x80\nlow_battery_volts=11.80\n" + rest,
       ":1: board_address: out of range (00 to 7F, not the RTC's 6F)"},
      {"board_address=0x4G\nlow_battery_volts=11.80\n" + rest, ":1: board_address: not a hexadecimal address"},
      {"low_battery_volts 11.80\n" + rest, ":1: expected NAME=VALUE"},
      {"low_battery_volt=11.80\n" + rest, ":1: low_battery_volt: unknown setting"},
      // Saved by an editor of another system.
      {"low_battery_volts=11.80\r\n" + rest, ":1: line ends in CR (save it with Unix line ends)"},
      {"# settings\r\nlow_battery_volts=11.80\r\n" + rest, ":1: line ends in CR (save it with Unix line ends)"},
      {"\xEF\xBB\xBFlow_battery_volts=11.80\n" + rest,
       ":1: starts with a byte-order mark (save it without one)"},
      // A Pi woken at or below the low threshold would shut down again at once.
      {"low_battery_volts=12.80\n" + rest,
       ":2: battery_wake_volts: at or below low_battery_volts (the Pi would wake to a low battery "
       "and shut down again)"},
      {rest + "low_battery_volts=13\n",
       ":1: battery_wake_volts: at or below low_battery_volts (the Pi would wake to a low battery "
       "and shut down again)"},
      {"low_battery_volts=11.80\n" + rest + "nut_kill_power=1\n", ":6: nut_kill_power: not yes or no"},
      {"low_battery_volts=11.80\n" + rest + "nut_kill_power=yes\nnut_kill_power=no\n",
       ":7: nut_kill_power: given twice"},
      {"low_battery_volts=11.80\n" + rest + "nut_state_grace_runs=31\n",
       ":6: nut_state_grace_runs: out of range (0 to 30)"},
      {"low_battery_volts=11.80\n" + rest + "nut_state_grace_seconds=901\n",
       ":6: nut_state_grace_seconds: out of range (0 to 900 s)"},
  };
  for (const Bad &c : cases) {
    std::string settings = settings_file(c.text);
    SimRun run = run_sim(sunny_board().world(), {"--nut-config", settings, "--nut"});
    EXPECT_EQ(run.exit_code, 1) << c.text;
    EXPECT_EQ(run.out, "") << c.text;
    EXPECT_EQ(run.err, "tarnlet: " + settings + c.error + "\n") << c.text;
    EXPECT_TRUE(transfers(run).empty()) << c.text;
  }

  // Root acts on the file at shutdown: nobody else may be able to change it.
  std::string writable = settings_file(SETTINGS);
  chmod(writable.c_str(), 0666);
  SimRun open_to_all = run_sim(sunny_board().world(), {"--nut-config", writable, "--nut"});
  EXPECT_EQ(open_to_all.err, "tarnlet: " + writable + ": writable by group or others; chmod go-w it\n");
  EXPECT_EQ(open_to_all.exit_code, 1);
  SimRun missing = run_sim(sunny_board().world(), {"--nut-config", "/nonexistent/nut.conf", "--nut"});
  EXPECT_EQ(missing.err, "tarnlet: /nonexistent/nut.conf: No such file or directory\n");
  EXPECT_EQ(missing.exit_code, 1);
}

// The shipped file has every key commented out at its default (the settings
// tests hold it to the table): read, it gives the defaults the manual states.
TEST(Nut, the_shipped_settings_are_read_as_the_manual_states_them) {
  std::string settings = settings_file(read_file(SOURCE + "/settings/tarnlet.conf"));
  SimRun run = run_sim(sunny_board().world(), {"--nut-config", settings, "--nut"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\nbattery.voltage.low: 11.80\n"), std::string::npos) << run.out;
  std::string page = read_file(std::string(TARNLET_BINARY_DIR) + "/man/tarnlet.8");
  for (const char *line : {"low_battery_volts=11.80", "battery_wake_volts=12.80",
                           "solar_wake_volts=16.00", "power_off_delay_seconds=60",
                           "board_address=00", "nut_kill_power=no", "nut_state_grace_runs=3",
                           "nut_state_grace_seconds=120"}) {
    EXPECT_NE(read_file(SOURCE + "/settings/tarnlet.conf").find(std::string("\n#") + line + "\n"),
              std::string::npos) << line;
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
}

// Any key may be left out, those of the first release too: it then has its
// default, as when the whole file is missing.
TEST(Nut, a_key_left_out_takes_its_default) {
  std::string settings = settings_file("battery_wake_volts=12.80\n");
  SimRun run = run_sim(sunny_board().world(), {"--nut-config", settings, "--nut"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("\nbattery.voltage.low: 11.80\n"), std::string::npos) << run.out;
}

// Every setting as --nut-settings prints it, for the test settings.
const std::string TEST_SETTINGS_IN_FORCE =
    "low_battery_volts=12.01\n"
    "battery_wake_volts=12.80\n"
    "solar_wake_volts=16.00\n"
    "power_off_delay_seconds=60\n"
    "board_address=00\n"
    "nut_kill_power=no\n"
    "nut_state_grace_runs=" TARNLET_NUT_STATE_GRACE_RUNS "\n"
    "nut_state_grace_seconds=" TARNLET_NUT_STATE_GRACE_SECONDS "\n";

TEST(NutSettings, prints_every_setting_in_force_without_touching_the_bus) {
  struct Case {
    std::string file;
    std::string out;
  };
  const Case cases[] = {
      // A file with the first names alone: the later ones take their defaults.
      {SETTINGS, TEST_SETTINGS_IN_FORCE},
      {SETTINGS + "nut_kill_power = yes\nnut_state_grace_seconds=0\nnut_state_grace_runs=30\n",
       TEST_SETTINGS_IN_FORCE.substr(0, TEST_SETTINGS_IN_FORCE.find("nut_kill_power")) +
           "nut_kill_power=yes\nnut_state_grace_runs=30\nnut_state_grace_seconds=0\n"},
      {std::regex_replace(SETTINGS, std::regex("board_address=0x00"), "board_address=0x7e"),
       std::regex_replace(TEST_SETTINGS_IN_FORCE, std::regex("board_address=00"), "board_address=7E")},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(traced_world(), {"--nut-config", settings_file(c.file), "--nut-settings"});
    EXPECT_EQ(r.exit_code, 0) << c.file;
    EXPECT_EQ(r.out, c.out) << c.file;
    EXPECT_EQ(r.err, "") << c.file;
    EXPECT_TRUE(trace_entries(r).empty()) << c.file;
  }
}

TEST(NutSettings, the_installed_file_missing_means_the_defaults_which_the_shipped_file_holds) {
  for (const char *installed : {TARNLET_CONFIG_FILE, TARNLET_OLD_CONFIG_FILE})
    if (exists(installed)) GTEST_SKIP() << installed << " is installed here";
  SimRun nut = run_sim(sunny_board().world(), {"--nut"});
  EXPECT_EQ(nut.exit_code, 0) << nut.err;
  EXPECT_EQ(nut.err, "");
  EXPECT_NE(nut.out.find("\nbattery.voltage.low: 11.80\n"), std::string::npos) << nut.out;
  EXPECT_NE(nut.out.find("\nups.status: OL CHRG\n"), std::string::npos) << nut.out;
  SimRun defaults = run_sim(traced_world(), {"--nut-settings"});
  EXPECT_EQ(defaults.exit_code, 0) << defaults.err;
  SimRun shipped = run_sim(traced_world(), {"--nut-config",
                                            settings_file(read_file(SOURCE + "/settings/tarnlet.conf")),
                                            "--nut-settings"});
  EXPECT_EQ(shipped.exit_code, 0) << shipped.err;
  EXPECT_EQ(defaults.out, shipped.out);
  // Named on the command line, it has to be there.
  SimRun named = run_sim(traced_world(), {"--nut-config", TARNLET_CONFIG_FILE, "--nut"});
  EXPECT_EQ(named.err, std::string("tarnlet: ") + TARNLET_CONFIG_FILE +
                           ": No such file or directory\n");
  EXPECT_EQ(named.exit_code, 1);
}

TEST(NutSettings, a_fifo_in_the_files_place_is_refused_at_once) {
  std::string dir = make_temp_dir();
  std::string fifo = dir + "/nut.conf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  write_file(dir + "/world.json", sunny_board().world().dump());
  for (std::string command : {"--nut", "--nut-kill-power", "--nut-settings"}) {
    // Bounded: opened for reading, a FIFO blocks until someone writes to it.
    std::string line = "timeout 20 " + sim_shell_command() + " '" + dir + "/world.json' --nut-config '" +
                       fifo + "' " + command + " >'" + dir + "/out' 2>'" + dir + "/err'";
    int status = system(line.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command << ": " << status;
    EXPECT_EQ(read_file(dir + "/out"), "") << command;
    EXPECT_EQ(read_file(dir + "/err"), "tarnlet: " + fifo + ": not a regular file\n") << command;
  }
}

TEST(NutSettings, both_voltage_wake_ups_off_warns_that_only_the_push_button_wakes_the_pi) {
  std::string settings = settings_file(std::regex_replace(
      std::regex_replace(SETTINGS, std::regex("battery_wake_volts=12.80"), "battery_wake_volts=0"),
      std::regex("solar_wake_volts = 16"), "solar_wake_volts = 0.00"));
  const std::string warning = "tarnlet: " + settings +
                              ": battery_wake_volts and solar_wake_volts are both 0: after a power "
                              "cut only the push button wakes the Pi\n";
  SimRun shown = run_sim(traced_world(), {"--nut-config", settings, "--nut-settings"});
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_EQ(shown.err, warning);
  SimRun cut = run_sim(sunny_board().world(), {"--nut-config", settings, "--nut-kill-power"});
  EXPECT_EQ(cut.exit_code, 0) << cut.err;
  EXPECT_EQ(cut.err, warning);
  EXPECT_NE(cut.out.find("Wake up sources are Push Button \n"), std::string::npos) << cut.out;
  // The state every 30 s says nothing of it: it is no fault of the state.
  SimRun nut = run_sim(sunny_board().world(), {"--nut-config", settings, "--nut"});
  EXPECT_EQ(nut.exit_code, 0);
  EXPECT_EQ(nut.err, "");
}

TEST(SettingsAddress, has_a_command_talk_to_the_board_at_the_settings_address) {
  std::string settings = settings_file(std::regex_replace(SETTINGS, std::regex("board_address=0x00"),
                                                          "board_address=41"));
  json world = sunny_board().world();
  world["boards"][0]["address"] = 0x41;
  world["boards"][0]["registers"][REG_I2C_ADDR] = 0x41;
  SimRun battery = run_sim(world, {"--nut-config", settings, "-battery_v", "--settings-address"});
  EXPECT_EQ(battery.exit_code, 0) << battery.err;
  EXPECT_EQ(battery.out, "12.91\n");
  EXPECT_FALSE(writes_to(battery, 0x41).empty());
  EXPECT_TRUE(writes_to(battery, 0x00).empty());
  SimRun metrics = run_sim(world, {"--settings-address", "--nut-config", settings, "--metrics"});
  EXPECT_EQ(metrics.exit_code, 0) << metrics.err;
  EXPECT_NE(metrics.out.find("\ntarnlet_up 1\n"), std::string::npos) << metrics.out;
  EXPECT_TRUE(writes_to(metrics, 0x00).empty());
  // -i2c_addr wins, wherever it stands.
  SimRun named = run_sim(world, {"-i2c_addr", "0", "--settings-address", "--nut-config", settings,
                                 "-battery_v"});
  EXPECT_FALSE(writes_to(named, 0x00).empty());
  EXPECT_TRUE(writes_to(named, 0x41).empty());
  // Settings that cannot be read: no board is guessed at.
  std::string broken = settings_file("board_address=zz\n");
  SimRun refused = run_sim(world, {"--nut-config", broken, "--settings-address", "-battery_v"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "tarnlet: " + broken + ":1: board_address: not a hexadecimal address\n");
  EXPECT_TRUE(transfers(refused).empty());
}

// ---- the state script and the shutdown hook, as installed ------------------

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs `command` through /bin/sh with an empty environment, as systemd runs
// its units' commands and its shutdown hooks.
Ran run_clean(const std::string &command, const std::string &dir) {
  Ran r;
  std::string err_path = dir + "/stderr";
  FILE *p = popen(("env -i /bin/sh -c '" + command + "' 2>'" + err_path + "'").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(err_path);
  return r;
}

// A folder with `tarnlet` standing for the installed tool: the simulated Pi
// on DIR/world.json with the settings given; the script `name` from
// systemd/NAME.in as installed, but naming this folder's files: an empty
// file for the kernel log, and an upsmon that is not installed unless the
// test puts one at `upsmon`.
struct Installed {
  std::string dir = make_temp_dir();
  std::string world = dir + "/world.json";
  std::string flag = dir + "/killpower";
  std::string state = dir + "/nut.dev";
  std::string failures = state + ".failures";
  std::string kernel_log = dir + "/kmsg";
  std::string upsmon = dir + "/upsmon";
  std::string tarnlet = dir + "/tarnlet";
  std::string settings;
  std::string script;

  explicit Installed(const std::string &name, const std::string &settings_text = SETTINGS,
                     const std::string &kernel_log_path = "") {
    if (!kernel_log_path.empty()) kernel_log = kernel_log_path;
    settings = settings_file(settings_text, dir);
    write_file(tarnlet, "#!/bin/sh\nexec " + sim_shell_command() + " '" + world +
                            "' --nut-config '" + settings + "' \"$@\"\n");
    chmod(tarnlet.c_str(), 0755);
    write_file(dir + "/kmsg", "");
    std::string text = read_file(SOURCE + "/systemd/" + name + ".in");
    const std::pair<const char *, std::string> names[] = {
        {"@CMAKE_INSTALL_FULL_SBINDIR@", dir},
        {"@TARNLET_KILLPOWER_FLAG@", flag},
        {"@TARNLET_NUT_STATE_FILE@", state},
        {"@TARNLET_CONFIG_FILE@", settings},
        {"@TARNLET_UPSMON@", upsmon},
        {"@TARNLET_KERNEL_LOG@", kernel_log},
        {"@TARNLET_SCHEDULE_FLAG@", world + ".schedule-sleep"},
        {"@TARNLET_NUT_STATE_GRACE_RUNS@", TARNLET_NUT_STATE_GRACE_RUNS},
        {"@TARNLET_NUT_STATE_GRACE_SECONDS@", TARNLET_NUT_STATE_GRACE_SECONDS},
    };
    for (const auto &[from, to] : names) text = std::regex_replace(text, std::regex(from), to);
    EXPECT_EQ(text.find('@'), std::string::npos) << name << ": a name the test does not know";
    script = dir + "/" + name;
    write_file(script, text);
    chmod(script.c_str(), 0755);
  }
  Ran run(const std::string &arguments = "") const {
    return run_clean(script + (arguments.empty() ? "" : " " + arguments), dir);
  }
  // The transfers of every run on the world so far.
  int transfer_count() const {
    if (!exists(world)) return 0;
    int n = 0;
    // The document must outlive the loop: a range over a member of a
    // temporary would read freed memory.
    const json doc = json::parse(read_file(world));
    for (const json &e : doc["trace"])
      if (e["op"] == "write" || e["op"] == "read") n++;
    return n;
  }
};

// The lines as the hook leaves them in the kernel log.
std::string kernel_lines(const std::string &text) {
  std::string out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) out += "<13>tarnlet-killpower: " + line + "\n";
  return out;
}

// The sunny board stands above both thresholds: the tool warns that it may
// wake the Pi at once.
const std::string KILL_POWER_OUTPUT =
    "tarnlet: Solar Panel wake-up threshold 16.00 V: the source already stands at 18.07 V (the "
    "board may wake the Pi as soon as it cuts the power)\n"
    "Solar Panel \t 16.00\n"
    "tarnlet: Battery wake-up threshold 12.80 V: the source already stands at 12.91 V (the board "
    "may wake the Pi as soon as it cuts the power)\n"
    "Battery \t 12.80\n"
    "RTC \t\t Disabled\n"
    "Powering down in 60 seconds\n"
    "Please call \"sudo poweroff\" to safety power down the PI\n"
    "Wake up sources are Push Button ,Solar Panel Voltage,Battery Voltage\n"
    "Battery Charger \tOn(0.00V,0.0A)\n";

const std::string OPTED_IN = SETTINGS + "nut_kill_power=yes\n";

// What the board holds after --nut-kill-power with the test settings, and
// the commands it got, in order: the wake-up sources before the power cut.
void expect_power_cut(const std::string &world_path, const std::string &what) {
  json world = json::parse(read_file(world_path));
  const json &board = world["boards"][0];
  EXPECT_EQ(board["pending"], json({{"action", "sleep"}, {"delay_s", 60}})) << what;
  std::vector<int> regs = board["registers"].get<std::vector<int>>();
  EXPECT_EQ(regs[REG_WAKE_SOURCES], WAKE_SOLAR | WAKE_BATTERY) << what;
  EXPECT_EQ(regs[REG_BATTERY_WAKE_V] | regs[REG_BATTERY_WAKE_V + 1] << 8, 793) << what;
  EXPECT_EQ(regs[REG_SOLAR_WAKE_V] | regs[REG_SOLAR_WAKE_V + 1] << 8, 496) << what;
  std::vector<std::vector<int>> writes;
  for (const json &e : world["trace"])
    if (e["op"] == "write" && e["bytes"].size() == 2 && e["bytes"][0] == REG_COMMAND)
      writes.push_back({e["bytes"][1].get<int>()});
  EXPECT_EQ(writes, (std::vector<std::vector<int>>{{CMD_SET_SOLAR_WAKE}, {CMD_SET_BATTERY_WAKE},
                                                   {CMD_SET_WAKE_SOURCES}, {CMD_SET_DELAY},
                                                   {CMD_SLEEP}}))
      << what;
}

TEST(KillpowerHook, with_the_flag_at_poweroff_arms_the_wake_up_sources_then_the_power_cut) {
  for (std::string action : {"poweroff", "halt"}) {
    Installed hook("tarnlet-killpower", OPTED_IN);
    write_file(hook.world, sunny_board().world().dump());
    write_file(hook.flag, "");
    Ran r = hook.run(action);
    EXPECT_EQ(r.status, 0) << action << r.err;
    EXPECT_EQ(r.out, "") << action;
    EXPECT_EQ(r.err, "") << action;
    // What it did is in the kernel log, where the next boot's journal finds it.
    EXPECT_EQ(read_file(hook.kernel_log),
              kernel_lines("NUT's killpower flag is set: arming the wake-up sources and the power "
                           "cut\n" + KILL_POWER_OUTPUT +
                           "tarnlet --nut-kill-power: exit status 0\n"))
        << action;
    expect_power_cut(hook.world, action);
  }
}

TEST(KillpowerHook, does_nothing_at_all_without_the_flag) {
  for (std::string action : {"poweroff", "halt", "reboot", "kexec"}) {
    Installed hook("tarnlet-killpower", OPTED_IN);
    Ran r = hook.run(action);
    EXPECT_EQ(r.status, 0) << action;
    EXPECT_EQ(r.out, "") << action;
    EXPECT_EQ(r.err, "") << action;
    EXPECT_EQ(read_file(hook.kernel_log), "") << action;
    EXPECT_FALSE(exists(hook.world)) << action << ": the tool ran";
  }
}

TEST(KillpowerHook, keeps_the_power_on_at_a_reboot_even_with_the_flag) {
  for (std::string action : {"reboot", "kexec"}) {
    Installed hook("tarnlet-killpower", OPTED_IN);
    write_file(hook.world, sunny_board().world().dump());
    write_file(hook.flag, "");
    Ran r = hook.run(action);
    EXPECT_EQ(r.status, 0) << action;
    EXPECT_EQ(r.out + r.err, "") << action;
    EXPECT_EQ(read_file(hook.kernel_log),
              kernel_lines("NUT's killpower flag is set, but the system is going to " + action +
                           ": the board's power stays on\n"))
        << action;
    EXPECT_EQ(hook.transfer_count(), 0) << action;
  }
}

TEST(KillpowerHook, leaves_the_board_alone_unless_the_settings_ask_for_the_power_cut) {
  const std::string not_asked =
      "NUT's killpower flag is set, but nut_kill_power is not yes: the board's power stays on\n";
  struct Case {
    std::string settings;
    std::string logged;
  };
  const Case cases[] = {
      // A file written before the setting existed.
      {SETTINGS, not_asked},
      {SETTINGS + "nut_kill_power=no\n", not_asked},
      {"low_battery_volts=11.8V\n", "tarnlet: DIR/tarnlet.conf:1: low_battery_volts: not a voltage "
                                    "(volts with at most two decimals)\n"
                                    "NUT's killpower flag is set, but the settings cannot be "
                                    "read: the board's power stays on\n"},
  };
  for (const Case &c : cases) {
    Installed hook("tarnlet-killpower", c.settings);
    write_file(hook.world, sunny_board().world().dump());
    write_file(hook.flag, "");
    Ran r = hook.run("poweroff");
    EXPECT_EQ(r.status, 0) << c.settings;
    EXPECT_EQ(r.out + r.err, "") << c.settings;
    EXPECT_EQ(read_file(hook.kernel_log),
              kernel_lines(std::regex_replace(c.logged, std::regex("DIR"), hook.dir)))
        << c.settings;
    EXPECT_EQ(hook.transfer_count(), 0) << c.settings;
  }
}

TEST(KillpowerHook, asks_nut_itself_whether_its_flag_is_set) {
  const std::string real_upsmon = "/lib/nut/upsmon";
  if (access(real_upsmon.c_str(), X_OK) != 0) GTEST_SKIP() << real_upsmon << " is not installed";
  struct Case {
    const char *name;
    const char *flag;  // null: no flag file
    bool cut;
  };
  // upsmon writes a magic string into its flag; a file without it (an empty
  // one left by hand, one of another program) is no request of NUT's.
  const bool private_run =
      geteuid() == 0 && exists("/run/nut") && system("unshare -m true 2>/dev/null") == 0;
  const Case cases[] = {
      {"no flag", nullptr, false},
      {"upsmon's flag", "upsmon-shutdown-file\n", true},
      {"an empty file in its place", "", false},
  };
  for (const Case &c : cases) {
    Installed hook("tarnlet-killpower", OPTED_IN);
    // A test upsmon.conf naming this folder's flag, which upsmon -K reads.
    std::string conf = hook.dir + "/nut";
    mkdir(conf.c_str(), 0700);
    write_file(conf + "/upsmon.conf", "MONITOR tarnlet@127.0.0.1 1 upsmon test-only primary\n"
                                      "SHUTDOWNCMD \"/bin/false\"\n"
                                      "POWERDOWNFLAG " + hook.flag + "\n");
    chmod((conf + "/upsmon.conf").c_str(), 0600);
    // upsmon as root keeps its PID file in /run/nut and -K refuses to run
    // while the upsmon named there runs (another test's): where root may, it
    // gets a /run/nut of its own.
    std::string upsmon = "NUT_CONFPATH='" + conf + "' exec " + real_upsmon + " \"$@\"";
    if (private_run)
      upsmon = "exec unshare -m sh -c 'mount -t tmpfs tmpfs /run/nut && " +
               std::regex_replace(upsmon, std::regex("'"), "'\\''") + "' upsmon \"$@\"";
    write_file(hook.upsmon, "#!/bin/sh\n" + upsmon + "\n");
    chmod(hook.upsmon.c_str(), 0755);
    write_file(hook.world, sunny_board().world().dump());
    if (c.flag) write_file(hook.flag, c.flag);
    Ran r = hook.run("poweroff");
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out + r.err, "") << c.name;
    if (c.cut) {
      EXPECT_NE(read_file(hook.kernel_log).find("exit status 0\n"), std::string::npos) << c.name;
      expect_power_cut(hook.world, c.name);
    } else {
      EXPECT_EQ(read_file(hook.kernel_log), "") << c.name;
      EXPECT_EQ(hook.transfer_count(), 0) << c.name;
    }
  }
}

TEST(KillpowerHook, says_it_on_standard_error_where_the_kernel_log_cannot_be_written) {
  Installed hook("tarnlet-killpower", OPTED_IN, "/nonexistent/kmsg");
  write_file(hook.world, sunny_board().world().dump());
  write_file(hook.flag, "");
  Ran r = hook.run("reboot");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet-killpower: NUT's killpower flag is set, but the system is going to "
                   "reboot: the board's power stays on\n");
}

// The board gone from the bus: every run of --nut fails.
json board_gone() {
  json gone = sunny_board().world();
  gone["boards"] = json::array();
  return gone;
}

// What a fully failed run of the state script says before its own line: the
// tool's reason, once for each of its three tries.
std::string three_times(const std::string &text) { return text + text + text; }

// The files the script's runs leave behind that it did not mean to.
int leftovers(const std::string &dir) {
  FILE *p = popen(("ls -A '" + dir + "' | grep -c '^\\.tarnlet-nut'").c_str(), "r");
  char count[16] = {};
  if (p) {
    if (!fgets(count, sizeof count, p)) count[0] = 0;
    pclose(p);
  }
  return atoi(count);
}

TEST(NutStateScript, replaces_the_state_whole) {
  Installed unit("tarnlet-nut-state");
  write_file(unit.world, sunny_board().world().dump());
  Ran ok = unit.run();
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(ok.err, "");
  EXPECT_EQ(read_file(unit.state), state("charging", "12.91", "18.07", "OL CHRG"));
  struct stat st {};
  ASSERT_EQ(stat(unit.state.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // dummy-ups runs as the nut user
  EXPECT_EQ(leftovers(unit.dir), 0);
}

TEST(NutStateScript, keeps_the_last_state_through_a_failed_run_and_replaces_it_at_the_next_good_one) {
  Installed unit("tarnlet-nut-state");
  write_file(unit.world, sunny_board().u16(REG_SOLAR_V, 0).world().dump());
  ASSERT_EQ(unit.run().status, 0);
  const std::string on_battery = state("discharging", "12.91", "0.00", "OB");
  ASSERT_EQ(read_file(unit.state), on_battery);

  write_file(unit.world, board_gone().dump());
  Ran failed = unit.run();
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, three_times(NO_ANSWER) +
                            "tarnlet-nut-state: no state from the board: NUT keeps the last one "
                            "(failed runs in a row: 1 of 3)\n");
  EXPECT_EQ(read_file(unit.state), on_battery) << "one failed run took the state away";
  EXPECT_EQ(read_file(unit.failures).rfind("1 ", 0), 0u) << read_file(unit.failures);

  // The next good run puts its state out at once, low battery and all.
  write_file(unit.world, sunny_board().u16(REG_SOLAR_V, 0).u16(REG_BATTERY_V, 744).world().dump());
  Ran good = unit.run();
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(read_file(unit.state), state("discharging", "12.01", "0.00", "OB LB"));
  // No failed run, and the time of the writing on the clock since boot (the
  // simulated Pi has been up an hour).
  EXPECT_EQ(read_file(unit.failures), "0 3600 0\n");
  EXPECT_EQ(leftovers(unit.dir), 0);
}

TEST(NutStateScript, takes_the_last_state_away_once_the_grace_is_over) {
  const std::string kept = "tarnlet-nut-state: no state from the board: NUT keeps the last one ";
  const std::string dropped = "tarnlet-nut-state: no state from the board: the last one is taken away ";
  struct Case {
    const char *name;
    std::string settings;
    bool aged;                          // the state written ten minutes ago, by the clock since boot
    std::vector<std::string> verdicts;  // the script's line after each failed run
  };
  const Case cases[] = {
      {"one failed run allowed", SETTINGS + "nut_state_grace_runs=1\n", false,
       {kept + "(failed runs in a row: 1 of 1)\n",
        dropped + "(failed runs in a row: 2, more than nut_state_grace_runs=1)\n"}},
      {"none allowed", SETTINGS + "nut_state_grace_runs = 0\n", false,
       {dropped + "(failed runs in a row: 1, more than nut_state_grace_runs=0)\n"}},
      {"too old", SETTINGS, true,
       {dropped + "(it is older than nut_state_grace_seconds=120)\n"}},
  };
  for (const Case &c : cases) {
    Installed unit("tarnlet-nut-state", c.settings);
    write_file(unit.world, sunny_board().world().dump());
    ASSERT_EQ(unit.run().status, 0) << c.name;
    json gone = board_gone();
    if (c.aged) gone["uptime_us"] = (3600LL + 600) * 1000000;
    write_file(unit.world, gone.dump());
    for (size_t i = 0; i < c.verdicts.size(); i++) {
      Ran failed = unit.run();
      EXPECT_EQ(failed.status, 1) << c.name;
      EXPECT_EQ(failed.err, three_times(NO_ANSWER) + c.verdicts[i]) << c.name << " run " << i + 1;
      EXPECT_EQ(exists(unit.state), i + 1 < c.verdicts.size()) << c.name << " run " << i + 1;
    }
    EXPECT_EQ(leftovers(unit.dir), 0) << c.name;
    if (&c != &cases[0]) continue;
    // Gone, it stays gone while the board gives nothing.
    Ran again = unit.run();
    EXPECT_EQ(again.err, three_times(NO_ANSWER)) << c.name;
    EXPECT_FALSE(exists(unit.state)) << c.name;
  }
}

TEST(NutStateScript, keeps_the_state_without_counting_while_a_firmware_update_holds_the_board) {
  // No grace at all: a counted failure would take the state away.
  Installed unit("tarnlet-nut-state", SETTINGS + "nut_state_grace_runs=0\n");
  write_file(unit.world, sunny_board().world().dump());
  ASSERT_EQ(unit.run().status, 0);
  const std::string good = read_file(unit.state);
  // The tool as it answers while -fw_update holds the board.
  const std::string busy = "tarnlet: the board: firmware update in progress\n";
  write_file(unit.tarnlet, "#!/bin/sh\nif [ \"$1\" = --nut ]; then echo run >>'" + unit.dir + "/runs'; printf '" +
                               busy + "' >&2; exit 1; fi\nexec " + sim_shell_command() + " '" + unit.world +
                               "' --nut-config '" + unit.settings + "' \"$@\"\n");
  for (int i = 0; i < 3; i++) {
    Ran r = unit.run();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, busy + "tarnlet-nut-state: a firmware update holds the board: NUT keeps the "
                            "last state until it is over\n");
    EXPECT_EQ(read_file(unit.state), good);
    EXPECT_EQ(read_file(unit.failures).rfind("0 ", 0), 0u) << read_file(unit.failures);
  }
  // One try a run: the update is not over in a second.
  EXPECT_EQ(read_file(unit.dir + "/runs"), "run\nrun\nrun\n");
}

// The simulated Pi's two clocks: the system clock at `unix_s`, up `up_s`
// seconds since boot.
json at_clocks(json world, long long unix_s, long long up_s) {
  world["clock"]["unix_us"] = unix_s * 1000000;
  world["uptime_us"] = up_s * 1000000;
  return world;
}

constexpr long long T0 = 1767225600;  // the default world's system clock
constexpr long long UP = 3600;        // and its time since boot

// A value of --nut-state-clock's lines.
long long clock_value(const std::string &lines, const std::string &name) {
  std::smatch m;
  if (!std::regex_search(lines, m, std::regex("(^|\n)" + name + "=([0-9]+)\n"))) return -1;
  return std::stoll(m[2]);
}

TEST(NutStateClock, gives_the_seconds_since_boot_and_an_update_bound_that_covers_the_largest_file) {
  json world = at_clocks(sunny_board().world(), T0, 12345);
  world["uptime_us"] = 12345678901LL;
  SimRun r = run_sim(world, {"--nut-state-clock"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(clock_value(r.out, "boot_seconds"), 12345);
  const long long hold_s = clock_value(r.out, "firmware_update_max_seconds");
  EXPECT_TRUE(transfers(r).empty());
  // Two updates on the simulated Pi give the pace: the time of a record, and
  // the time of the rest (the bootloader's entry, the application's start).
  auto update_us = [](int records) {
    std::string dir = make_temp_dir();
    std::string firmware;
    for (int k = 0; k < records; k++) {
      firmware += {char(0x10), char(0), char(k)};
      for (int i = 0; i < 64; i++) firmware.push_back(char((k * 31 + i) & 0xFF));
    }
    write_file(dir + "/fw.bin", firmware);
    json world = at_clocks(sunny_board().world(), T0, UP);
    SimRun u = run_sim(world, {"-fw_update", dir + "/fw.bin"});
    EXPECT_EQ(u.exit_code, 0) << u.out;
    return u.world["clock"]["unix_us"].get<long long>() - T0 * 1000000;
  };
  const long long four = update_us(4), twelve = update_us(12);
  const long long record_us = (twelve - four) / 8, rest_us = four - 4 * record_us;
  const long long largest_us = rest_us + FIRMWARE_MAX_RECORDS * record_us;
  EXPECT_GE(hold_s * 1000000, largest_us) << record_us << " us a record";
  // Ample, not endless.
  EXPECT_LE(hold_s * 1000000, 3 * largest_us) << record_us << " us a record";
}

TEST(NutStateScript, keeps_no_day_old_state_through_the_runs_of_a_firmware_update) {
  Installed unit("tarnlet-nut-state");
  write_file(unit.world, at_clocks(sunny_board().world(), T0, UP).dump());
  ASSERT_EQ(unit.run().status, 0);
  const std::string good = read_file(unit.state);
  const long long hold = clock_value(run_sim(traced_world(), {"--nut-state-clock"}).out,
                                     "firmware_update_max_seconds");
  ASSERT_GT(hold, 0);
  const std::string busy = "tarnlet: the board: firmware update in progress\n";
  write_file(unit.tarnlet, "#!/bin/sh\nif [ \"$1\" = --nut ]; then printf '" + busy +
                               "' >&2; exit 1; fi\nexec " + sim_shell_command() + " '" + unit.world +
                               "' --nut-config '" + unit.settings + "' \"$@\"\n");
  const std::string kept = busy + "tarnlet-nut-state: a firmware update holds the board: NUT keeps the last state "
                                  "until it is over\n";
  const long long too_old = hold + 120 + 1;
  const std::string dropped = busy + "tarnlet-nut-state: no state from the board: the last one is taken away (it is " +
                              std::to_string(too_old) + " s old, older than nut_state_grace_seconds=120 and the " +
                              std::to_string(hold) + " s a firmware update may hold the board)\n";
  struct Step {
    long long age;  // seconds since the state was written
    std::string err;
    bool state_left;
  };
  // Five runs while the update holds the board; the system clock goes with
  // the clock since boot.
  for (const Step &step : {Step{60, kept, true}, Step{hold, kept, true}, Step{hold + 120, kept, true},
                           Step{too_old, dropped, false}, Step{86400, busy, false}}) {
    write_file(unit.world, at_clocks(sunny_board().world(), T0 + step.age, UP + step.age).dump());
    Ran r = unit.run();
    EXPECT_EQ(r.status, 1) << step.age;
    EXPECT_EQ(r.err, step.err) << step.age;
    EXPECT_EQ(exists(unit.state), step.state_left) << step.age;
    if (step.state_left) {
      EXPECT_EQ(read_file(unit.state), good);
    }
    // Not counted, the time of the writing kept, the update noted.
    EXPECT_EQ(read_file(unit.failures), "0 3600 1\n") << step.age;
  }
  EXPECT_EQ(leftovers(unit.dir), 0);
}

TEST(NutStateScript, a_system_clock_set_forward_after_boot_does_not_age_the_state) {
  Installed unit("tarnlet-nut-state");
  write_file(unit.world, at_clocks(sunny_board().world(), T0, UP).dump());
  ASSERT_EQ(unit.run().status, 0);
  const std::string good = read_file(unit.state);
  const std::string verdict = "tarnlet-nut-state: no state from the board: ";
  // Thirty seconds on, the system clock set a day forward (a time server
  // reached after boot); then the clock since boot passes the grace.
  write_file(unit.world, at_clocks(board_gone(), T0 + 86400 + 30, UP + 30).dump());
  Ran stepped = unit.run();
  EXPECT_EQ(stepped.status, 1);
  EXPECT_EQ(stepped.err, three_times(NO_ANSWER) + verdict + "NUT keeps the last one (failed runs in a row: 1 of 3)\n");
  EXPECT_EQ(read_file(unit.state), good);
  EXPECT_EQ(read_file(unit.failures), "1 3600 0\n");

  write_file(unit.world, at_clocks(board_gone(), T0 + 86400 + 121, UP + 121).dump());
  Ran aged = unit.run();
  EXPECT_EQ(aged.err, three_times(NO_ANSWER) + verdict +
                          "the last one is taken away (it is older than nut_state_grace_seconds=120)\n");
  EXPECT_FALSE(exists(unit.state));
}

TEST(NutStateScript, keeps_the_state_through_a_real_firmware_update) {
  Installed unit("tarnlet-nut-state", SETTINGS + "nut_state_grace_runs=0\n");
  write_file(unit.world, sunny_board().world().dump());
  ASSERT_EQ(unit.run().status, 0);
  const std::string good = read_file(unit.state);
  // A firmware of 8 pages, flashed in real time beside the script's runs.
  std::string firmware;
  for (int k = 0; k < 8; k++) {
    firmware += {char(0x10), char(k), char(0x20)};
    for (int i = 0; i < 64; i++) firmware.push_back(char((k * 17 + i * 3 + 1) & 0xFF));
  }
  write_file(unit.dir + "/fw.bin", firmware);
  pid_t update = start_sim({"--realtime", unit.world, "-fw_update", unit.dir + "/fw.bin"},
                           unit.dir + "/update.out", unit.dir + "/update.err");
  const std::string page_write =
      "\"bytes\":[" + std::to_string(BL_REG_CONTROL) + "," + std::to_string(BL_WRITE_PAGE) + "]";
  bool writing = false;
  for (int i = 0; i < 2000 && !writing; i++) {
    writing = read_file(sim_names(unit.world).trace_file).find(page_write) != std::string::npos;
    if (!writing) usleep(1000);
  }
  ASSERT_TRUE(writing) << read_file(unit.dir + "/update.out");
  Ran r = unit.run();
  int status = 0;
  waitpid(update, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(unit.dir + "/update.out");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("firmware update in progress"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\ntarnlet-nut-state: a firmware update holds the board: NUT keeps the "
                       "last state until it is over\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(unit.state), good);
  EXPECT_EQ(read_file(unit.failures).rfind("0 ", 0), 0u) << read_file(unit.failures);
}

TEST(NutStateScript, counts_a_run_stopped_at_its_time_limit_as_failed) {
  Installed unit("tarnlet-nut-state", SETTINGS + "nut_state_grace_runs=0\n");
  write_file(unit.world, sunny_board().world().dump());
  ASSERT_EQ(unit.run().status, 0);
  // A --nut that hangs; the settings are read as the tool reads them.
  std::string started = unit.dir + "/started";
  write_file(unit.tarnlet, "#!/bin/sh\nif [ \"$1\" = --nut ]; then : >'" + started +
                               "'; exec sleep 60; fi\nexec " + sim_shell_command() + " '" +
                               unit.world + "' --nut-config '" + unit.settings + "' \"$@\"\n");
  // As systemd stops a unit at its time limit: SIGTERM to all its processes.
  Ran r = run_clean("setsid " + unit.script + " & pid=$!; while [ ! -e " + started +
                        " ]; do sleep 0.05; done; /bin/kill -s TERM -- -$pid; wait $pid; echo $?",
                    unit.dir);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err, "tarnlet-nut-state: stopped before the board gave a state\n"
                   "tarnlet-nut-state: no state from the board: the last one is taken away "
                   "(failed runs in a row: 1, more than nut_state_grace_runs=0)\n");
  EXPECT_FALSE(exists(unit.state));
  EXPECT_EQ(leftovers(unit.dir), 0);
}

TEST(NutStateScript, keeps_the_state_for_the_default_grace_while_the_settings_cannot_be_read) {
  // The file allows no failed run, but a typo while editing it leaves it
  // unreadable: the default grace holds.
  Installed unit("tarnlet-nut-state", SETTINGS + "nut_state_grace_runs=0\n");
  write_file(unit.world, sunny_board().world().dump());
  ASSERT_EQ(unit.run().status, 0);
  const std::string good = read_file(unit.state);
  write_file(unit.settings, SETTINGS + "nut_state_grace_runs=O\n");
  Ran r = unit.run();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, three_times("tarnlet: " + unit.settings +
                               ":8: nut_state_grace_runs: not a whole number\n") +
                       "tarnlet-nut-state: no state from the board: NUT keeps the last one "
                       "(failed runs in a row: 1 of " TARNLET_NUT_STATE_GRACE_RUNS ")\n");
  EXPECT_EQ(read_file(unit.state), good);
}

TEST(NutUnits, pass_systemd_analyze_verify) {
  if (system("command -v systemd-analyze >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "systemd-analyze is not installed";
  Installed state("tarnlet-nut-state");
  std::string libexec = state.dir + "/libexec";
  ASSERT_EQ(system(("mkdir -p '" + libexec + "/tarnlet' && cp '" + state.script + "' '" + libexec +
                    "/tarnlet/'").c_str()),
            0);
  std::string service = read_file(SOURCE + "/systemd/tarnlet-nut.service.in");
  service = std::regex_replace(service, std::regex("@CMAKE_INSTALL_FULL_LIBEXECDIR@"), libexec);
  service = std::regex_replace(service, std::regex("@TARNLET_RUNTIME_DIRECTORY@"), "tarnlet");
  write_file(state.dir + "/tarnlet-nut.service", service);
  write_file(state.dir + "/tarnlet-nut.timer", read_file(SOURCE + "/systemd/tarnlet-nut.timer"));
  ASSERT_EQ(system(("mkdir -p '" + state.dir + "/man/man8' && cp '" TARNLET_BINARY_DIR "/man/tarnlet.8' '" +
                    state.dir + "/man/man8/'").c_str()),
            0);
  Ran r = run_clean("MANPATH=" + state.dir + "/man SYSTEMD_LOG_LEVEL=warning PATH=/usr/bin:/bin "
                    "systemd-analyze verify " + state.dir + "/tarnlet-nut.service " + state.dir +
                    "/tarnlet-nut.timer 1>&2",
                    state.dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("tarnlet-"), std::string::npos) << r.err;
}

}  // namespace
