#include "cli/help.h"

#include "cli/options.h"
#include "cli/version.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char INTRO[] =
    "Usage: tarnlet [-i2c_addr ADDR] [-i2c_bus WAY] OPTION [VALUE...]\n"
    "Manages the power board on the Raspberry Pi's I2C bus (GPIO 2 and 3): through\n"
    "the kernel's adapter /dev/i2c-N where the kernel owns the bus (I2C enabled, a\n"
    "Pi 5), else by driving BSC1 through /dev/mem as root. One command runs; when\n"
    "several are given, the last one wins. ADDR and NEW are hexadecimal, other\n"
    "integers decimal.\n";

constexpr const char OUTRO[] =
    "\n"
    "Exit status: 0 when the command worked, non-zero when it failed; -i2c_find\n"
    "exits with the address found. See tarnlet(8).\n";

// Grouped as the README groups the options, in the order of Group.
constexpr const char *const GROUP_TITLES[] = {
    "Board address and bus",
    "Settings file",
    "Identity",
    "Telemetry",
    "Settings",
    "Power",
    "Power events (NUT)",
    "Schedules (settings in the same file)",
    "Clock",
    "Maintenance",
    "Output formats",
    "Help",
};
constexpr int GROUPS = int(sizeof GROUP_TITLES / sizeof GROUP_TITLES[0]);
static_assert(GROUPS == int(Group::Help) + 1, "every group has a title");

// Where the help begins: the spellings and values before it are padded to
// this column, or the help goes on the next line where they reach it.
constexpr int HELP_COLUMN = 32;

// The row at `i` with the spellings in the rows after it ("-h, -help,
// --help"), its values and its help, each line of the help in the column.
void print_option(FILE *out, int i) {
  const Option &o = OPTIONS[i];
  int width = fprintf(out, "  %s", o.name);
  for (int k = i + 1; k < OPTION_COUNT && OPTIONS[k].spelling_of_previous; k++)
    width += fprintf(out, ", %s", OPTIONS[k].name);
  if (*o.value_names) width += fprintf(out, " %s", o.value_names);
  if (width >= HELP_COLUMN) {
    fputc('\n', out);
    width = 0;
  }
  for (const char *line = o.help; *line;) {
    const char *end = strchr(line, '\n');
    const int length = end ? int(end - line) : int(strlen(line));
    fprintf(out, "%*s%.*s\n", HELP_COLUMN - width, "", length, line);
    width = 0;
    line += length + (end ? 1 : 0);
  }
}

}  // namespace

Status help_command(FILE *out) {
  fputs(INTRO, out);
  for (int g = 0; g < GROUPS; g++) {
    fprintf(out, "\n%s:\n", GROUP_TITLES[g]);
    for (int i = 0; i < OPTION_COUNT; i++)
      if (OPTIONS[i].group == Group(g) && !OPTIONS[i].spelling_of_previous) print_option(out, i);
  }
  fputs(OUTRO, out);
  return Status::Ok;
}

Status version_command(FILE *out) {
  fprintf(out, "tarnlet %d.%d\n", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  return Status::Ok;
}
