// What ships with the tool besides the binary: help and version, the bash
// completion, the manual page and the systemd units.
#include "cli/options.h"
#include "cli/version.h"
#include "tests/harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

namespace {

// The build must define both macros. Sources and templates such as the changelog, the udev rule
// and the .in units are read under SOURCE; what the build fills in, such as the completion, the
// manual page and the finished units, is read under BINARY. A check made on SOURCE therefore sees
// placeholders before they are replaced.
const std::string SOURCE = TARNLET_SOURCE_DIR;
const std::string BINARY = TARNLET_BINARY_DIR;

// The status starts at -1, a value no program can exit with, so a command that could not be
// started is never taken for one that ran.
struct Shell {
  int status = -1;
  std::string out;
};

// Runs `command` with /bin/sh and collects its standard output.
Shell shell(const std::string &command) {
  Shell r;
  // The pipe carries standard output alone. A caller that wants the error text too has to redirect
  // it inside the command.
  FILE *p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  // Reading goes on to the end of the stream before the pipe is closed, so a command with more
  // output than one buffer is neither cut short nor left writing to a closed pipe.
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  int status = pclose(p);
  // pclose() returns a wait status, not an exit code, so it is unpacked here. A shell ended by a
  // signal, or a failing pclose(), gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The name goes into the command unquoted, so it has to be a plain program name. The tests that
// lean on optional programs ask here first and skip, or stop early, without them.
bool have(const std::string &program) {
  return shell("command -v " + program + " >/dev/null 2>&1").status == 0;
}

// Every option of the table.
const std::vector<std::string> KNOWN_OPTIONS = [] {
  // This runs during static initialisation, before main(), so OPTIONS must hold its names by then.
  // Entries built by a dynamic initialiser in another source file would have no guaranteed order
  // relative to this one.
  std::vector<std::string> names;
  for (int i = 0; i < OPTION_COUNT; i++) names.push_back(OPTIONS[i].name);
  return names;
}();

// The traced world with root taken away. Together with an empty trace it shows that help and
// version need neither privileges nor the bus.
json unprivileged_world() {
  json world = traced_world();
  world["root"] = false;
  return world;
}

TEST(Help, every_spelling_prints_the_same_usage_with_every_option_and_exits_0) {
  SimRun first = run_sim(unprivileged_world(), {"--help"});
  EXPECT_EQ(first.exit_code, 0);
  // rfind() with position 0 can match only at the very start, so this is a "starts with" test that
  // does not search the rest of the text. The same idiom recurs below.
  EXPECT_EQ(first.out.rfind("Usage: tarnlet [-i2c_addr ADDR] [-i2c_bus WAY] OPTION [VALUE...]\n", 0), 0u);
  EXPECT_TRUE(trace_entries(first).empty());
  for (const std::string &option : KNOWN_OPTIONS) {
    // The option has to open an indented line, behind its shorter spellings at most, and has to
    // end at a space, comma or newline. So "--nut-config" does not count as a listing of "--nut",
    // whose next character would be a hyphen. The name is used as a pattern, so it must hold no
    // regex metacharacters.
    std::regex listed("\n  (-h, )?(-help, )?" + option + "[ ,\n]");
    EXPECT_TRUE(std::regex_search(first.out, listed)) << option;
  }
  std::istringstream lines(first.out);
  // The limit covers the settings path compiled into the text as well: behind its 32 columns of
  // indent, a path longer than 47 characters fails here.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
  for (std::string spelling : {"-h", "-help"}) {
    SimRun r = run_sim(unprivileged_world(), {spelling});
    EXPECT_EQ(r.out, first.out) << spelling;
    EXPECT_EQ(r.exit_code, 0) << spelling;
  }
}

// The options the usage text lists: the words that begin its option lines
// ("  -sleep SECONDS", "  -h, -help, --help").
std::set<std::string> options_in_usage(const std::string &usage) {
  std::set<std::string> listed;
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  -", 0) != 0) continue;
    // Two spaces in a row end the option column, and subtracting 2 turns their position into a
    // length. In "  -sleep SECONDS" followed by its description the gap is found at 16, so 14
    // characters remain: "-sleep SECONDS". A line without a gap, such as that of
    // -set_wake_up_sources, gives npos, which stays huge after the subtraction, so the rest of the
    // line is taken.
    std::istringstream words(line.substr(2, line.find("  ", 2) - 2));
    for (std::string w; words >> w;) {
      // A trailing comma announces another spelling. "-h, -help, --help" yields three names, while
      // "-sleep SECONDS" stops after the first word, which keeps value names out of the set.
      bool more = w.back() == ',';
      if (more) w.pop_back();
      listed.insert(w);
      if (!more) break;
    }
  }
  return listed;
}

// Comparing whole sets works in both directions: an option missing from the usage fails, and so
// does a listed one that the table lacks.
TEST(Help, lists_every_option_of_the_tool_and_no_other) {
  SimRun r = run_sim(unprivileged_world(), {"--help"});
  std::set<std::string> table;
  for (int i = 0; i < OPTION_COUNT; i++) table.insert(OPTIONS[i].name);
  EXPECT_EQ(options_in_usage(r.out), table);
}

TEST(Help, prints_the_usage_text_exactly) {
  SimRun r = run_sim(unprivileged_world(), {"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
      "Usage: tarnlet [-i2c_addr ADDR] [-i2c_bus WAY] OPTION [VALUE...]\n"
      "Manages the power board on the Raspberry Pi's I2C bus (GPIO 2 and 3): through\n"
      "the kernel's adapter /dev/i2c-N where the kernel owns the bus (I2C enabled, a\n"
      "Pi 5), else by driving BSC1 through /dev/mem as root. One command runs; when\n"
      "several are given, the last one wins. ADDR and NEW are hexadecimal, other\n"
      "integers decimal.\n"
      "\n"
      "Board address and bus:\n"
      "  -i2c_addr ADDR                talk to the board at ADDR (default 0)\n"
      "  -i2c_bus WAY                  auto (default), mem (BSC1 through /dev/mem)\n"
      "                                or an adapter node such as /dev/i2c-1\n"
      "\n"
      "Settings file:\n"
      "  --config FILE                 read the settings from FILE instead of\n"
    "                                " TARNLET_CONFIG_FILE "\n"
      "  --settings                    every setting in force and where it came from\n"
      "\n"
      "Identity:\n"
      "  -board_info                   the board's revisions, PCBA, PCODE and address\n"
      "  -sw_rev                       the tool's version (2.3)\n"
      "\n"
      "Telemetry:\n"
      "  -status                       battery, charger, solar, 5 V, fan, temperature\n"
      "  -battery_v                    battery voltage in volts\n"
      "  -solar_v                      solar panel voltage in volts\n"
      "  -current_5v                   current drawn from the 5 V output in amperes\n"
      "  -current_solar                solar panel current in amperes\n"
      "  -temp                         board temperature in degrees Celsius\n"
      "  -io_read_inputs               input values of IO_1 to IO_4\n"
      "  -io_read_direction            IN or OUT for IO_1 to IO_4\n"
      "\n"
      "Settings:\n"
      "  -charger_on VOLTS AMPS        enable the charger at 6-30 V and 0.1-3 A\n"
      "  -charger_off                  disable the charger\n"
      "  -fan_speed 50|75|100          fan speed in percent; any other value stops it\n"
      "  -io_set_direction IO DIR      IO line 1-4 as input (odd DIR) or output\n"
      "  -io_out IO LEVEL              drive IO line 1-4 high (odd LEVEL) or low\n"
      "  -clear_errors                 clear error flags at once, ignore later options\n"
      "\n"
      "Power:\n"
      "  -sleep SECONDS                cut the Pi's power after 0-255 seconds\n"
      "  -power_cycle SECONDS          cut and restore the Pi's power after 0-255 s\n"
      "  -set_wake_up_sources SOLAR BATTERY SECONDS\n"
      "                                wake by solar, battery volts, RTC alarm; 0: off\n"
      "  -read_wake_up_sources         show the enabled wake-up sources\n"
      "\n"
      "Power events (NUT):\n"
      "  --nut                         the board's state as dummy-ups variables\n"
      "  --nut-kill-power              arm the wake-up sources, cut the power (hook)\n"
      "  --nut-settings                the settings in force, the defaults filled in\n"
      "  --nut-state-clock             the state script's clock: seconds since boot,\n"
      "                                the longest firmware update\n"
      "  --nut-config FILE             the same as --config FILE (its former name)\n"
      "  --settings-address            talk to the board at the settings' address\n"
      "\n"
      "Schedules (settings in the same file):\n"
      "  --schedule                    next sleep and wake, the alarm, the units\n"
      "  --schedule-sleep              arm the next wake, then power off now\n"
      "  --schedule-timer              with --schedule-sleep: as the timer, waiting\n"
      "                                for min_up and for logged-in users\n"
      "  --schedule-kill-power         the power cut after a scheduled poweroff (hook)\n"
      "  --schedule-units DIR          write the sleep timer into DIR (generator)\n"
      "\n"
      "Clock:\n"
      "  -rtc_set_time_from_pi         set the RTC from the system clock\n"
      "  --keep-alarm                  with -rtc_set_time_from_pi: keep alarm 0 armed\n"
      "  -rtc_copy_time_to_pi          set the system clock from the RTC (runs date)\n"
      "  -rtc_status                   the RTC's time (or that it stopped) and alarm\n"
      "\n"
      "Maintenance:\n"
      "  -i2c_find                     find the board; exits with its address, or 255\n"
      "  -i2c_change_addr NEW          move the board at -i2c_addr to address NEW\n"
      "  -fw_update FILE               write, verify and start the firmware in FILE\n"
      "\n"
      "Output formats:\n"
      "  --json                        print the report as one JSON document; with\n"
      "                                a command that changes something, {\"ok\": true}\n"
      "  --metrics                     the board's and RTC's Prometheus metrics\n"
      "  --metrics-file FILE           the same, written to FILE whole (for a timer)\n"
      "\n"
      "Help:\n"
      "  -h, -help, --help             show this text and exit\n"
      "  --version                     show the version and exit\n"
      "\n"
      "Exit status: 0 when the command worked, non-zero when it failed; -i2c_find\n"
      "exits with the address found. See tarnlet(8).\n");
}

TEST(Help, acts_where_the_parse_meets_it) {
  struct Case {
    std::vector<std::string> args;
    bool usage;  // else the output is `out`
    std::string out;
    int exit_code;
  };
  // The arguments are read from left to right and the first one that decides ends the run. -status
  // ahead of --help is accepted but does not run, -bogus after -h is not reached, and -bogus
  // before --help fails with 1. The 41 is taken as the value of -i2c_addr, and upper case is no
  // alias.
  const std::vector<Case> cases = {
      {{"-status", "--help"}, true, "", 0},
      {{"--help", "-status"}, true, "", 0},
      {{"-i2c_addr", "41", "-h", "-bogus"}, true, "", 0},
      {{"-bogus", "--help"}, false, "ERROR: Unknown argument -bogus\n", 1},
      {{"--HELP"}, false, "ERROR: Unknown argument --HELP\n", 1},
      {{"--version", "--help"}, false, "tarnlet 2.3\n", 0},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(unprivileged_world(), c.args);
    if (c.usage)
      EXPECT_EQ(r.out.rfind("Usage: tarnlet", 0), 0u) << c.args[0];
    else
      EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    // This holds for the failing rows too: a rejected command line must leave the trace empty.
    EXPECT_TRUE(trace_entries(r).empty()) << c.args[0];
  }
}

TEST(Help, clear_errors_before_help_still_clears_at_once) {
  // -clear_errors acts while the arguments are still being read, unlike -status, so the help
  // behind it is not shown. The run needs the world that keeps root, because here the write to the
  // board must take place.
  SimRun r = run_sim(traced_world(), {"-clear_errors", "--help"});
  EXPECT_EQ(r.out.rfind("Clearing errors\n", 0), 0u);
  EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
  EXPECT_FALSE(writes_to(r, 0).empty());
}

TEST(Version, prints_the_name_and_version_without_root_or_the_bus) {
  SimRun r = run_sim(unprivileged_world(), {"--version"});
  EXPECT_EQ(r.out, "tarnlet 2.3\n");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(trace_entries(r).empty());
}

// The package's version is the changelog's first entry, which CMake cannot
// write: a new VERSION in CMakeLists.txt needs a new entry there. The
// project is its own upstream (source format 3.0 (native)): the version has
// no Debian revision, and a package of the same tool version is numbered
// after a plus.
TEST(Version, the_debian_changelog_opens_with_the_project_version) {
  std::string changelog = read_file(SOURCE + "/debian/changelog");
  std::smatch top;
  ASSERT_TRUE(std::regex_search(changelog, top, std::regex("^tarnlet \\(([0-9.]+)(\\+[0-9]+)?\\) ")))
      << changelog.substr(0, 80);
  EXPECT_EQ(top[1].str(), std::string(TOOL_VERSION_TEXT));
  EXPECT_EQ(read_file(SOURCE + "/debian/source/format"), "3.0 (native)\n");
}

// Completes the last word of `line` the way bash does after `complete`, with
// the script the build wrote.
std::string complete(const std::string &line, const std::string &dir = ".") {
  // The steps are joined by &&, so if the folder, the script or its registration fails, nothing is
  // printed and the result is "". If the script runs but offers nothing, printf still prints one
  // empty line, which tr turns into " ". That is why " " is expected below where no word fits. The
  // case adds an empty last word after a trailing space, which read drops, and COMP_CWORD then
  // points at the word being completed.
  std::string script = "cd '" + dir + "' && . '" + BINARY + "/completion/tarnlet' && "
                       "complete -p tarnlet >/dev/null && "
                       "COMP_LINE='" + line + "' && read -ra COMP_WORDS <<< \"$COMP_LINE\" && "
                       "case $COMP_LINE in *' ') COMP_WORDS+=('') ;; esac && "
                       "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )) && _tarnlet && "
                       "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
  std::string quoted;
  // The script becomes one single-quoted word for /bin/sh: each quote in it closes the string,
  // adds an escaped quote and opens the string again. This keeps $COMP_LINE and the rest for bash
  // to expand. `line` and `dir` sit in single quotes inside the script as well, so they must not
  // contain one themselves.
  for (char ch : script) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return shell("bash --norc --noprofile -c '" + quoted + "'").out;
}

// Loading the C++ runtime as well would about double the start of every
// run (a shell loop or a cron job pays it each time). libm is the C
// library's too: a CPU without a rounding instruction (32-bit ARM) calls
// its floor().
TEST(Binary, the_tool_needs_no_shared_library_but_the_c_library) {
  // GTEST_SKIP() returns from the test, so the checks after it do not run.
  if (!have("readelf")) GTEST_SKIP() << "readelf is not installed";
#ifdef TARNLET_INSTRUMENTED
  GTEST_SKIP() << "the sanitizers' runtimes link the C++ runtime into this build";
#endif
  // readelf only reads the dynamic section and does not start the tool, so this works for a binary
  // of another architecture too.
  Shell r = shell("readelf -d '" TARNLET_PATH "'");
  ASSERT_EQ(r.status, 0);
  std::set<std::string> needed;
  // Takes the name in brackets from each NEEDED entry, for example libc.so.6 from "(NEEDED) Shared
  // library: [libc.so.6]".
  std::regex entry("\\(NEEDED\\)[^\\[]*\\[([^\\]]+)\\]");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), entry), end; it != end; ++it)
    needed.insert((*it)[1]);
  // libm may be present or absent; erasing a name that is not in the set does nothing. The C
  // library itself is required, so a fully static binary would fail the comparison.
  needed.erase("libm.so.6");
  EXPECT_EQ(needed, std::set<std::string>{"libc.so.6"}) << r.out;
}

TEST(Completion, offers_options_fan_speeds_and_firmware_files) {
  std::string dir = make_temp_dir();
  write_file(dir + "/fw-1.bin", "");
  write_file(dir + "/fw-2.bin", "");
  struct Case {
    std::string line;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"tarnlet -rtc_s", "-rtc_set_time_from_pi -rtc_status "},
      {"tarnlet -i2c_addr 41 -io_r", "-io_read_direction -io_read_inputs "},
      {"tarnlet --", "--config --help --json --keep-alarm --metrics --metrics-file --nut --nut-config "
                     "--nut-kill-power --nut-settings --nut-state-clock --schedule --schedule-kill-power "
                     "--schedule-sleep --schedule-timer --schedule-units --settings --settings-address "
                     "--version "},
      {"tarnlet --config fw", "fw-1.bin fw-2.bin "},
      {"tarnlet --nut-config fw", "fw-1.bin fw-2.bin "},
      {"tarnlet -fan_speed ", "100 50 75 "},
      {"tarnlet -fan_speed 7", "75 "},
      {"tarnlet -fw_update fw", "fw-1.bin fw-2.bin "},
      {"tarnlet -sleep ", " "},
      {"tarnlet --metrics-file fw", "fw-1.bin fw-2.bin "},
  };
  for (const Case &c : cases) EXPECT_EQ(complete(c.line, dir), c.expected) << c.line;
}

TEST(Completion, waits_for_every_value_of_an_option_before_offering_options_again) {
  struct Case {
    std::string line;
    std::string expected;
  };
  // Each row depends on how many values an option takes. -charger_on takes two: after 14.4 alone
  // nothing is offered, and after 14.4 2.5 options come back. In the -io_set_direction row the
  // lone "-" stands where the second value belongs, so it does not bring up options. The last row
  // steps over options with one and two values before it reaches the fan speeds.
  const std::vector<Case> cases = {
      {"tarnlet -charger_on 14.4 ", " "},
      {"tarnlet -charger_on 14.4 2.5 -st", "-status "},
      {"tarnlet -io_out 1 ", " "},
      {"tarnlet -io_set_direction 1 -", " "},
      {"tarnlet -set_wake_up_sources 0 12.5 ", " "},
      {"tarnlet -set_wake_up_sources 0 12.5 60 -st", "-status "},
      {"tarnlet -i2c_addr 41 -charger_on 14 2 -fan_speed ", "100 50 75 "},
  };
  std::string dir = make_temp_dir();
  for (const Case &c : cases) EXPECT_EQ(complete(c.line, dir), c.expected) << c.line;
}

TEST(Completion, knows_every_option_and_nothing_else) {
  // Every table entry starts with a hyphen, so a single "-" must bring up all of them. The words
  // go into a set because their order is of no interest here.
  std::istringstream words(complete("tarnlet -"));
  std::set<std::string> offered;
  for (std::string w; words >> w;) offered.insert(w);
  EXPECT_EQ(offered, std::set<std::string>(KNOWN_OPTIONS.begin(), KNOWN_OPTIONS.end()));
}

TEST(ManPage, formats_without_warnings_and_names_every_option) {
  if (!have("man")) GTEST_SKIP() << "man is not installed";
  std::string page = BINARY + "/man/tarnlet.8";
  // The order of the redirections matters: standard error is first pointed at the pipe, then
  // standard output is thrown away. Only the warnings are left to read, and the width is fixed so
  // that they do not depend on the terminal.
  Shell warnings = shell("MANWIDTH=80 man -l --warnings '" + page + "' 2>&1 >/dev/null");
  EXPECT_EQ(warnings.status, 0);
  EXPECT_EQ(warnings.out, "");
  // col -b removes the backspace sequences that man may use for bold and underlined text, which
  // would otherwise split the words searched for below.
  std::string text = shell("MANWIDTH=80 man -l '" + page + "' 2>/dev/null | col -b").out;
  // A newline on both sides makes each name a complete, unindented line, so the same words inside
  // a paragraph do not pass for a heading.
  for (std::string section :
       {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES",
        "THE KERNEL'S I2C DRIVER", "SEE ALSO"})
    EXPECT_NE(text.find("\n" + section + "\n"), std::string::npos) << section;
  // The space in front keeps -help from being found inside --help.
  for (const std::string &option : KNOWN_OPTIONS)
    EXPECT_NE(text.find(" " + option), std::string::npos) << option;
  for (std::string file : {"/dev/mem", "/proc/device-tree/soc/ranges",
                                  "/dev/shm/sem.sem_i2c_tarnlet",
                                  "/run/lock/sem_i2c_tarnlet.lock", "date(1)"})
    EXPECT_NE(text.find(file), std::string::npos) << file;
}

// The page's date is that of its last change: not older than the last commit
// that changed it (in a git checkout; a source package has no history).
TEST(ManPage, is_dated_no_earlier_than_its_last_change) {
  std::string page = read_file(SOURCE + "/man/tarnlet.8.in");
  std::smatch date;
  ASSERT_TRUE(std::regex_search(page, date, std::regex("\n\\.TH TARNLET 8 \"([0-9]{4}-[0-9]{2}-[0-9]{2})\" ")));
  if (!have("git")) GTEST_SKIP() << "git is not installed";
  Shell changed = shell("git -C '" + SOURCE + "' log -1 --format=%cs -- man/tarnlet.8.in 2>/dev/null");
  if (changed.status != 0 || changed.out.empty()) GTEST_SKIP() << "not a git checkout";
  EXPECT_GE(date[1].str(), changed.out.substr(0, 10));
}

// The help and the page name the settings file this build reads, and its
// former name, and no other.
TEST(ManPage, names_the_settings_file_that_the_help_names) {
  std::string page = read_file(BINARY + "/man/tarnlet.8");
  std::string command;
#ifdef TARNLET_TEST_EMULATOR
  command = TARNLET_TEST_EMULATOR " ";
#endif
  std::string help = shell(command + "'" TARNLET_PATH "' --help").out;
  EXPECT_NE(help.find(" " TARNLET_CONFIG_FILE "\n"), std::string::npos) << help;
  std::regex named("/[a-z/]*etc/tarnlet/[a-z]*\\.conf");
  std::set<std::string> paths;
  for (auto m = std::sregex_iterator(page.begin(), page.end(), named); m != std::sregex_iterator(); ++m)
    paths.insert(m->str());
  EXPECT_EQ(paths, (std::set<std::string>{TARNLET_CONFIG_FILE, TARNLET_OLD_CONFIG_FILE}));
}

// The files of an install, relative to its prefix.
const char *const INSTALLED_FILES =
    "./etc/tarnlet/tarnlet.conf\n"
    "./lib/systemd/system-generators/tarnlet-schedule-generator\n"
    "./lib/systemd/system-shutdown/tarnlet-killpower\n"
    "./lib/systemd/system/tarnlet-i2c-bus.target\n"
    "./lib/systemd/system/tarnlet-metrics.service\n"
    "./lib/systemd/system/tarnlet-metrics.timer\n"
    "./lib/systemd/system/tarnlet-nut.service\n"
    "./lib/systemd/system/tarnlet-nut.timer\n"
    "./lib/systemd/system/tarnlet-rtc-to-system.service\n"
    "./lib/systemd/system/tarnlet-schedule-sleep.service\n"
    "./lib/systemd/system/tarnlet-schedule.target\n"
    "./lib/systemd/system/tarnlet-system-to-rtc.service\n"
    "./lib/systemd/system/tarnlet-system-to-rtc.timer\n"
    "./lib/udev/rules.d/60-tarnlet.rules\n"
    "./libexec/tarnlet/tarnlet-clock-synced\n"
    "./libexec/tarnlet/tarnlet-nut-state\n"
    "./sbin/tarnlet\n"
    "./share/bash-completion/completions/tarnlet\n"
    "./share/man/man8/tarnlet.8\n"
    "./share/tarnlet/tarnlet.schema.json\n";

// `cmake --install` of this build with DESTDIR, with --prefix, and with both:
// every file it writes (its manifest) lies in the folder given, and the folder
// holds those files and no other, under the prefix that applies. One test, as
// every install rewrites the build's install_manifest.txt.
TEST(Install, puts_the_tool_its_page_completion_and_units_under_the_prefix) {
  struct Case {
    bool destdir, prefix;
  } cases[] = {{true, false}, {false, true}, {true, true}};
  for (const Case &c : cases) {
    std::string dest = make_temp_dir(), prefix = make_temp_dir() + "/usr";
    std::string command = "cmake --install '" TARNLET_BINARY_DIR "'";
    if (c.destdir) command = "DESTDIR='" + dest + "' " + command;
    if (c.prefix) command += " --prefix '" + prefix + "'";
    // The manifest names the files without DESTDIR, which is put before them.
    std::string root = c.destdir ? dest : prefix;
    std::string named = c.prefix ? prefix : TARNLET_INSTALL_PREFIX;
    std::string installed = (c.destdir ? dest : "") + named;
    SCOPED_TRACE(command);
    Shell install = shell(command + " 2>&1");
    ASSERT_EQ(install.status, 0) << install.out;
    std::string manifest = read_file(TARNLET_BINARY_DIR "/install_manifest.txt");
    std::istringstream lines(manifest);
    int files = 0;
    for (std::string line; std::getline(lines, line); files++)
      EXPECT_EQ(line.rfind(named + "/", 0), 0u) << line;
    // With libmosquitto the build has the MQTT bridge, its page, its unit
    // and the unit's group too.
    const bool bridge = access(TARNLET_BINARY_DIR "/tarnlet-mqtt", X_OK) == 0;
    std::string expected = INSTALLED_FILES;
    if (bridge) {
      for (const auto &[after, line] : {std::pair<std::string, std::string>{"./lib/systemd/system/tarnlet-metrics.timer\n",
                                                                            "./lib/systemd/system/tarnlet-mqtt.service\n"},
                                        {"./lib/systemd/system/tarnlet-system-to-rtc.timer\n",
                                         "./lib/sysusers.d/tarnlet-mqtt.conf\n"},
                                        {"./sbin/tarnlet\n", "./sbin/tarnlet-mqtt\n"},
                                        {"./share/bash-completion/completions/tarnlet\n", "./share/man/man8/tarnlet-mqtt.8\n"}})
        expected.insert(expected.find(after) + after.size(), line);
    }
    EXPECT_EQ(files, std::count(expected.begin(), expected.end(), '\n'));
    EXPECT_EQ(shell("cd '" + root + "' && find . ! -type d | sort").out,
              shell("sed 's|^" + (c.destdir ? "" : prefix) + "|.|' '" TARNLET_BINARY_DIR
                    "/install_manifest.txt' | sort")
                  .out);
    EXPECT_EQ(shell("cd '" + installed + "' && find . -type f | sort").out, expected);
    if (c.prefix) continue;
    // The services run the tarnlet installed beside them.
    for (std::string unit : {"tarnlet-rtc-to-system.service", "tarnlet-system-to-rtc.service"}) {
      std::string text = read_file(installed + "/lib/systemd/system/" + unit);
      EXPECT_NE(text.find("\nExecStart=" TARNLET_INSTALL_PREFIX "/sbin/tarnlet -rtc_"),
                std::string::npos)
          << unit;
    }
    EXPECT_NE(read_file(installed + "/lib/systemd/system/tarnlet-system-to-rtc.service")
                  .find("\nExecCondition=" TARNLET_INSTALL_PREFIX "/libexec/tarnlet/tarnlet-clock-synced\n"),
              std::string::npos);
    EXPECT_NE(read_file(installed + "/lib/systemd/system/tarnlet-metrics.service")
                  .find("\nExecStart=" TARNLET_INSTALL_PREFIX "/sbin/tarnlet --metrics-file "),
              std::string::npos);
  }
}

// A folder outside the configured prefix (/etc/tarnlet for the prefix /usr,
// or /lib/systemd/system-shutdown given by hand, as debian/rules does) is
// installed there under DESTDIR, and under DIR with `cmake --install --prefix
// DIR`, which then writes nothing outside DIR. The project here configures
// cmake/install_places.cmake alone with the prefix ROOT/usr and the folders
// ROOT/etc/tarnlet and ROOT/lib/systemd/system-shutdown outside it, so that
// an install that went astray would write into ROOT, not the machine's /etc.
TEST(Install, a_folder_outside_the_prefix_follows_the_prefix_given_to_the_install) {
  std::string root = make_temp_dir(), project = root + "/project";
  shell("mkdir -p '" + project + "' && echo 'low_battery_volts=11.9' >'" + project +
        "/example.conf' && printf '#!/bin/sh\\n' >'" + project + "/hook' && echo '[Unit]' >'" + project +
        "/a.service' && echo '# rule' >'" + project + "/60-a.rules'");
  write_file(project + "/CMakeLists.txt",
             "cmake_minimum_required(VERSION 3.25)\n"
             "project(places NONE)\n"
             "include('" + SOURCE + "/cmake/install_places.cmake')\n"
             "tarnlet_install(FILES ${OUTSIDE}/etc/tarnlet example.conf RENAME tarnlet.conf)\n"
             "tarnlet_install(PROGRAMS ${OUTSIDE}/lib/systemd/system-shutdown hook)\n"
             "tarnlet_install(FILES ${CMAKE_INSTALL_PREFIX}/lib/systemd/system a.service)\n"
             "tarnlet_install(FILES lib/udev/rules.d 60-a.rules)\n");
  // install_places.cmake is read as CMake reads a path in single quotes: none.
  std::string text = read_file(project + "/CMakeLists.txt");
  write_file(project + "/CMakeLists.txt", std::regex_replace(text, std::regex("'"), "\""));
  Shell configure = shell("cmake -S '" + project + "' -B '" + root + "/build' -DCMAKE_INSTALL_PREFIX='" + root +
                          "/usr' -DOUTSIDE='" + root + "' 2>&1");
  ASSERT_EQ(configure.status, 0) << configure.out;
  struct Case {
    bool destdir, prefix;
    std::string files;  // under DESTDIR, else under the install's prefix
  } cases[] = {
      {true, false,
       "./@ROOT@/etc/tarnlet/tarnlet.conf\n./@ROOT@/lib/systemd/system-shutdown/hook\n"
       "./@ROOT@/usr/lib/systemd/system/a.service\n./@ROOT@/usr/lib/udev/rules.d/60-a.rules\n"},
      {false, true,
       "./@ROOT@/etc/tarnlet/tarnlet.conf\n./@ROOT@/lib/systemd/system-shutdown/hook\n"
       "./lib/systemd/system/a.service\n./lib/udev/rules.d/60-a.rules\n"},
      {true, true,
       "./@DIR@/@ROOT@/etc/tarnlet/tarnlet.conf\n./@DIR@/@ROOT@/lib/systemd/system-shutdown/hook\n"
       "./@DIR@/lib/systemd/system/a.service\n./@DIR@/lib/udev/rules.d/60-a.rules\n"},
  };
  for (const Case &c : cases) {
    std::string dest = make_temp_dir(), dir = make_temp_dir() + "/staged";
    std::string command = "cmake --install '" + root + "/build'";
    if (c.destdir) command = "DESTDIR='" + dest + "' " + command;
    if (c.prefix) command += " --prefix '" + dir + "'";
    SCOPED_TRACE(command);
    Shell install = shell(command + " 2>&1");
    ASSERT_EQ(install.status, 0) << install.out;
    std::string top = c.destdir ? dest : dir;
    std::string files = std::regex_replace(c.files, std::regex("@ROOT@"), root.substr(1));
    files = std::regex_replace(files, std::regex("@DIR@"), dir.substr(1));
    auto listed = [](const std::string &text) {
      std::set<std::string> names;
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) names.insert(line);
      return names;
    };
    EXPECT_EQ(listed(shell("cd '" + top + "' && find . ! -type d").out), listed(files));
    // Nothing went into ROOT itself but the build (and the project).
    EXPECT_EQ(shell("cd '" + root + "' && ls").out, "build\nproject\n");
    std::string hook = (c.destdir ? dest : "") + (c.prefix ? dir : "") + root + "/lib/systemd/system-shutdown/hook";
    EXPECT_EQ(shell("stat -c %a '" + hook + "'").out, "755\n") << hook;
    // The manifest names each file as installed, without DESTDIR.
    std::string manifest = read_file(root + "/build/install_manifest.txt");
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);)
      EXPECT_EQ(line.rfind(c.prefix ? dir + "/" : root + "/", 0), 0u) << line;
  }
}

// tarnlet-system-to-rtc.service runs only on a clock that a time daemon keeps
// in step, whichever daemon: its condition asks the kernel.
TEST(ClockSynced, exits_0_only_when_the_kernel_says_the_clock_is_synchronised) {
#ifdef TARNLET_TEST_EMULATOR
  GTEST_SKIP() << "the emulator does not pass the preloaded adjtimex on";
#endif
  const std::string unsync =
      "tarnlet-clock-synced: the system clock is not synchronised: the RTC is left as it is\n";
  // A pending leap second (TIME_INS) still counts as synchronised. The failing states differ in
  // their exit code because systemd's ExecCondition= skips the unit quietly on 1 to 254, but marks
  // it failed on 255. An unsynchronised clock is thus an ordinary skip, and a failing adjtimex()
  // an error.
  struct Case {
    const char *state;
    int status;
    std::string err;
  } cases[] = {{"TIME_OK", 0, ""},
               {"TIME_INS", 0, ""},
               {"UNSYNC", 1, unsync},
               {"TIME_ERROR", 1, unsync},
               {"EPERM", 255, "tarnlet-clock-synced: adjtimex: Operation not permitted\n"}};
  for (const Case &c : cases) {
    // The variables stand before the command, so they apply to this one run. With its default link
    // order check, AddressSanitizer would refuse to start behind a preloaded library. Standard
    // error is merged in, so `out` can be compared with the message.
    Shell r = shell(std::string("TARNLET_TEST_TIMEX=") + c.state +
                    " ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" TARNLET_ADJTIMEX_SHIM
                    "' '" TARNLET_CLOCK_SYNCED_PATH "' 2>&1");
    EXPECT_EQ(r.status, c.status) << c.state;
    EXPECT_EQ(r.out, c.err) << c.state;
  }
  // The machine's own answer, whatever it is, is one of the two.
  Shell here = shell("'" TARNLET_CLOCK_SYNCED_PATH "' 2>/dev/null");
  EXPECT_TRUE(here.status == 0 || here.status == 1) << here.status;
}

// Each service as installed scores 2.0 or below, and keeps what it needs: the
// bus devices, the shared lock folders and CAP_SYS_RAWIO; the clock restore
// CAP_SYS_TIME and the clock's calls; the metrics their folder.
TEST(SystemdUnits, score_2_0_or_below_in_systemd_analyze_security) {
  if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  for (std::string unit : {"tarnlet-rtc-to-system.service", "tarnlet-system-to-rtc.service",
                           "tarnlet-metrics.service", "tarnlet-nut.service",
                           "tarnlet-schedule-sleep.service", "tarnlet-mqtt.service"}) {
    std::string path = BINARY + "/systemd/" + unit;
    const bool bridge = unit == "tarnlet-mqtt.service";
    if (bridge && access(path.c_str(), R_OK) != 0) continue;  // a build without libmosquitto
    Shell r = shell("SYSTEMD_LOG_LEVEL=warning systemd-analyze security --offline=yes --threshold=20 '" +
                    path + "' 2>&1");
    std::smatch score;
    ASSERT_TRUE(std::regex_search(r.out, score,
                                  std::regex("Overall exposure level for [^ ]+: ([0-9.]+) ")))
        << unit << "\n" << r.out;
    printf("figures: %s scores %s in systemd-analyze security\n", unit.c_str(), score[1].str().c_str());
    EXPECT_LE(std::stod(score[1]), 2.0) << unit << "\n" << r.out;
    EXPECT_EQ(r.status, 0) << unit << "\n" << r.out;
    std::string text = read_file(path);
    for (std::string line : {"DevicePolicy=closed", "DeviceAllow=/dev/mem rw", "DeviceAllow=char-i2c rw",
                             "ReadWritePaths=/run/lock"})
      EXPECT_NE(text.find("\n" + line), std::string::npos) << unit << ": " << line;
    // The bridge runs until stopped (no start timeout), and makes its lock
    // files in the lock's group without CAP_CHOWN; it reaches its broker
    // wherever it is, on those address families only.
    if (bridge) {
      for (std::string line : {"CapabilityBoundingSet=CAP_SYS_RAWIO\n", "Group=i2c\n",
                               "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n",
                               "SystemCallFilter=~@resources @privileged\n"})
        EXPECT_NE(text.find("\n" + line), std::string::npos) << unit << ": " << line;
      EXPECT_EQ(text.find("\nIPAddressAllow="), std::string::npos) << unit;
    } else {
      EXPECT_NE(text.find("\nTimeoutStartSec=30s"), std::string::npos) << unit;
      EXPECT_NE(text.find("\nCapabilityBoundingSet=CAP_SYS_RAWIO "), std::string::npos) << unit;
    }
    EXPECT_EQ(text.find("\nPrivateDevices="), std::string::npos) << unit;
    EXPECT_EQ(text.find("\nProcSubset="), std::string::npos) << unit;
    bool sets_clock = unit == "tarnlet-rtc-to-system.service";
    EXPECT_EQ(text.find(" CAP_SYS_TIME\n") != std::string::npos, sets_clock) << unit;
    EXPECT_EQ(text.find("\nSystemCallFilter=@system-service @clock\n") != std::string::npos, sets_clock)
        << unit;
    EXPECT_EQ(text.find("\nProtectClock=yes\n") != std::string::npos,
              !sets_clock && unit != "tarnlet-system-to-rtc.service")
        << unit;
  }
  EXPECT_NE(read_file(BINARY + "/systemd/tarnlet-metrics.service")
                .find("\nReadWritePaths=/run/lock /var/lib/prometheus/node-exporter\n"),
            std::string::npos);
  // The RTC's setting records its UTC offset under /var/lib/tarnlet.
  for (std::string unit : {"tarnlet-system-to-rtc.service", "tarnlet-schedule-sleep.service"})
    EXPECT_NE(read_file(BINARY + "/systemd/" + unit).find("\nStateDirectory=tarnlet\n"), std::string::npos)
        << unit;
  // The scheduled sleep tells the login sessions why it waits.
  EXPECT_NE(read_file(BINARY + "/systemd/tarnlet-schedule-sleep.service").find("\nDeviceAllow=char-pts w\n"),
            std::string::npos);
}

// Where the kernel owns the bus, its driver may probe after the clock
// restore's start at boot: the package's udev rule gives the i2c-dev nodes
// device units and has /dev/i2c-1 start tarnlet-i2c-bus.target, into which
// the restore is enabled besides the boot. The restore is ordered after the
// node's device unit, which a Pi whose bus is BSC1's does not have: so no
// unit names it in [Install], and enabling says nothing of a missing unit.
TEST(SystemdUnits, the_clock_restore_starts_again_when_the_udev_rule_sees_the_bus_node) {
  std::string rule = read_file(SOURCE + "/systemd/60-tarnlet.rules");
  EXPECT_NE(rule.find("\nSUBSYSTEM==\"i2c-dev\", TAG+=\"systemd\"\n"), std::string::npos) << rule;
  EXPECT_NE(rule.find("\nSUBSYSTEM==\"i2c-dev\", KERNEL==\"i2c-1\", ENV{SYSTEMD_WANTS}+=\"tarnlet-i2c-bus.target\"\n"),
            std::string::npos)
      << rule;
  std::string unit = read_file(SOURCE + "/systemd/tarnlet-rtc-to-system.service.in");
  EXPECT_NE(unit.find("\nAfter=systemd-modules-load.service systemd-udev-trigger.service dev-i2c\\x2d1.device\n"),
            std::string::npos)
      << unit;
  EXPECT_NE(unit.find("\n[Install]\nWantedBy=sysinit.target tarnlet-i2c-bus.target\n"), std::string::npos) << unit;
  EXPECT_EQ(unit.find("Requires=dev-"), std::string::npos) << "a Pi whose bus is BSC1's has no such node";
  std::string target = read_file(SOURCE + "/systemd/tarnlet-i2c-bus.target");
  EXPECT_NE(target.find("\nAfter=dev-i2c\\x2d1.device\n"), std::string::npos) << target;
  EXPECT_EQ(target.find("[Install]"), std::string::npos) << "the udev rule starts it, nothing enables it";
  EXPECT_NE(read_file(SOURCE + "/debian/rules").find("-DTARNLET_UDEV_RULES_DIR=/lib/udev/rules.d"),
            std::string::npos);
  // Enabled, the restore is wanted by the boot and by the target, both units
  // that exist on every Pi.
  if (!have("systemctl")) return;
  std::string root = make_temp_dir();
  shell("mkdir -p '" + root + "/etc/systemd/system' '" + root + "/lib/systemd/system' && cp '" + BINARY +
        "/systemd/tarnlet-rtc-to-system.service' '" + SOURCE + "/systemd/tarnlet-i2c-bus.target' '" + root +
        "/lib/systemd/system/' && printf '[Unit]\\nDescription=System Initialization\\n' >'" + root +
        "/lib/systemd/system/sysinit.target'");
  Shell enable = shell("systemctl --root='" + root + "' enable tarnlet-rtc-to-system.service 2>&1");
  EXPECT_EQ(enable.status, 0) << enable.out;
  EXPECT_EQ(enable.out.find("non-existent"), std::string::npos) << enable.out;
  EXPECT_EQ(shell("cd '" + root + "/etc/systemd/system' && find . -type l | sort").out,
            "./sysinit.target.wants/tarnlet-rtc-to-system.service\n"
            "./tarnlet-i2c-bus.target.wants/tarnlet-rtc-to-system.service\n")
      << enable.out;
}

TEST(SystemdUnits, pass_systemd_analyze_verify) {
  if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  // The units as installed, naming the tarnlet of this build.
  std::string dir = make_temp_dir();
  std::string binary_dir = std::string(TARNLET_PATH).substr(0, std::string(TARNLET_PATH).rfind('/'));
  std::vector<std::string> units;
  for (std::string unit : {"tarnlet-rtc-to-system.service", "tarnlet-system-to-rtc.service",
                           "tarnlet-system-to-rtc.timer", "tarnlet-metrics.service",
                           "tarnlet-metrics.timer", "tarnlet-i2c-bus.target"}) {
    std::string text = read_file(SOURCE + "/systemd/" + unit);
    if (text.empty()) text = read_file(SOURCE + "/systemd/" + unit + ".in");
    ASSERT_FALSE(text.empty()) << unit;
    text = std::regex_replace(text, std::regex("@CMAKE_INSTALL_FULL_SBINDIR@"), binary_dir);
    text = std::regex_replace(text, std::regex("@CMAKE_INSTALL_FULL_LIBEXECDIR@"), dir + "/libexec");
    write_file(dir + "/" + unit, text);
    units.push_back("'" + dir + "/" + unit + "'");
  }
  shell("mkdir -p '" + dir + "/libexec/tarnlet' && ln -s '" TARNLET_CLOCK_SYNCED_PATH "' '" + dir +
        "/libexec/tarnlet/'");
  // Documentation=man:tarnlet(8) is checked with man, which finds the page here.
  shell("mkdir -p '" + dir + "/man/man8' && cp '" + BINARY + "/man/tarnlet.8' '" + dir +
        "/man/man8/'");
  std::string command =
      "MANPATH='" + dir + "/man' SYSTEMD_LOG_LEVEL=warning systemd-analyze verify";
  for (const auto &u : units) command += " " + u;
  Shell r = shell(command + " 2>&1");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("tarnlet-"), std::string::npos) << r.out;
}

}  // namespace
