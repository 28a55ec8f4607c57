// The front end: reads every option from left to right, remembers the board
// address and the last command named, then runs that one command.
#include "cli/cli.h"

#include "board/link.h"
#include "bus/bus.h"
#include "cli/options.h"
#include "platform/platform.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// strtol into a 32-bit int: out-of-range values stop at the int limits on
// every platform, whatever the width of long.
int parse_int(const char *text, int base, bool *no_digits) {
  char *end = nullptr;
  long long v = strtoll(text, &end, base);
  *no_digits = end == text;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

Values parse_values(const Option &o, char **entries) {
  Values v;
  for (int k = 0; k < o.values; k++) {
    const char *text = entries[k];
    char *end = nullptr;
    v.entries[k] = text;
    switch (o.kind) {
      case ValueKind::Int10: v.ints[k] = parse_int(text, 10, &v.no_digits[k]); break;
      case ValueKind::Int16: v.ints[k] = parse_int(text, 16, &v.no_digits[k]); break;
      case ValueKind::Float:
        v.floats[k] = float(strtod(text, &end));
        v.no_digits[k] = end == text;
        break;
      case ValueKind::Text: v.text = text; break;
      case ValueKind::None: break;
    }
  }
  return v;
}

// A number value without a digit at its start reads as 0: says so for the
// values that are used.
void warn_about_numbers(const Option &o, const Values &v) {
  for (int k = 0; k < o.values; k++)
    if (v.no_digits[k])
      fprintf(stderr, "tarnlet: %s: '%s' is not a number (read as 0)\n", o.name, v.entries[k]);
}

void note_modifier(const Option *o, const Option **modifiers, int *count, int room) {
  for (int k = 0; k < *count; k++)
    if (modifiers[k] == o) return;
  if (*count < room) modifiers[(*count)++] = o;
}

}  // namespace

int cli_run(int argc, char **argv) {
  platform_process_init();
  board_profile_reset();
  bus_reset();
  ParseState state;
  // The modifiers named, each once, checked against the command once it is
  // known.
  constexpr int MAX_MODIFIERS = 4;
  const Option *modifiers[MAX_MODIFIERS] = {};
  int modifier_count = 0;

  if (argc <= 1) {
    puts("ERROR: Missing arguments");
    return 1;
  }
  for (int i = 1; i < argc;) {
    const Option *o = find_option(argv[i]);
    if (!o) {
      printf("ERROR: Unknown argument %s\n", argv[i]);
      return 1;
    }
    if (i + o->values >= argc) {
      printf("ERROR: Missing value for %s\n", o->name);
      return 1;
    }
    Values values = parse_values(*o, &argv[i + 1]);
    if (o->only_with) note_modifier(o, modifiers, &modifier_count, MAX_MODIFIERS);
    if (o->command) {
      state.selected = o;
      state.values = values;
    } else {
      warn_about_numbers(*o, values);
    }
    Status exit_status = 0;
    if (o->at_parse && o->at_parse(state, values, &exit_status)) return exit_status;
    i += 1 + o->values;
  }
  for (int k = 0; k < modifier_count; k++) {
    const Option &m = *modifiers[k];
    if (!state.selected || strcmp(state.selected->name, m.only_with) != 0) {
      printf("ERROR: %s works only with %s\n", m.name, m.only_with);
      return 1;
    }
  }
  if (!state.selected) return 0;
  warn_about_numbers(*state.selected, state.values);
  return state.selected->command(state);
}
