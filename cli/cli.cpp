// The front end: reads every option from left to right, remembers the board
// address and the last command named, then runs that one command.
#include "cli/cli.h"

#include "board/link.h"
#include "bus/bus.h"
#include "bus/diagnostics.h"
#include "bus/run_state.h"
#include "cli/json_reports.h"
#include "cli/machine_output.h"
#include "cli/options.h"
#include "cli/settings_file.h"
#include "cli/text_reports.h"
#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// An integer entry read whole in `base`: its value, or the fault that keeps
// it from being one.
NumberFault read_int(const char *text, int base, int *value, const char **after) {
  char *end = nullptr;
  errno = 0;
  const long long v = strtoll(text, &end, base);
  if (end == text) return NumberFault::NoDigits;
  if (*end) {
    *after = end;
    return NumberFault::AfterDigits;
  }
  if (errno == ERANGE || v > INT_MAX || v < INT_MIN) return NumberFault::OutOfRange;
  *value = int(v);
  return NumberFault::None;
}

// A decimal entry read whole. Its range is the command's to check: "1e99"
// reads as itself, and as a float as inf.
NumberFault read_decimal(const char *text, double *value, const char **after) {
  char *end = nullptr;
  *value = strtod(text, &end);
  if (end == text) return NumberFault::NoDigits;
  if (*end) {
    *after = end;
    return NumberFault::AfterDigits;
  }
  return NumberFault::None;
}

Values parse_values(const Option &o, char **entries) {
  Values v;
  for (int k = 0; k < o.values; k++) {
    const char *text = entries[k];
    v.entries[k] = text;
    switch (o.kind) {
      case ValueKind::Int10: v.faults[k] = read_int(text, 10, &v.ints[k], &v.after_number[k]); break;
      case ValueKind::Int16: v.faults[k] = read_int(text, 16, &v.ints[k], &v.after_number[k]); break;
      case ValueKind::Float:
        v.faults[k] = read_decimal(text, &v.doubles[k], &v.after_number[k]);
        v.floats[k] = float(v.doubles[k]);
        break;
      case ValueKind::Text: v.text = text; break;
      case ValueKind::None: break;
    }
  }
  return v;
}

// How to write a value of this kind, for the line that refuses one.
const char *how_to_write(ValueKind kind) {
  switch (kind) {
    case ValueKind::Int10: return "write a whole number in decimal digits and no unit";
    case ValueKind::Int16: return "write the address in hexadecimal digits, e.g. 41 or 0x41";
    default: return "write decimals with a point and no unit, e.g. 14.4";
  }
}

// A decimal value without a digit at its start reads as 0: says so for the
// values that are used.
void warn_about_numbers(const Option &o, const Values &v) {
  for (int k = 0; k < o.values; k++)
    if (v.faults[k] == NumberFault::NoDigits)
      diag_sayf("%s: '%s' is not a number (read as 0)", o.name, v.entries[k]);
}

// A number value not read as typed is refused, rather than read as its
// first part (a decimal comma would set 14 V for "14,4", 0x10 a delay of 0)
// or as the nearest int: says why for each. True when one was.
bool refuse_numbers(const Option &o, const Values &v) {
  bool refused = false;
  const bool integer = o.kind == ValueKind::Int10 || o.kind == ValueKind::Int16;
  for (int k = 0; k < o.values; k++) {
    const char *entry = v.entries[k];
    switch (v.faults[k]) {
      case NumberFault::None: continue;
      case NumberFault::NoDigits:
        if (!integer) continue;
        diag_sayf("%s: '%s' is not a number (%s)", o.name, entry, how_to_write(o.kind));
        break;
      case NumberFault::AfterDigits:
        diag_sayf("%s: '%s' is not a number: '%s' follows %.*s (%s)", o.name, entry,
                  v.after_number[k], int(v.after_number[k] - entry), entry, how_to_write(o.kind));
        break;
      case NumberFault::OutOfRange:
        diag_sayf("%s: '%s' is out of range: an integer runs from %d to %d (tarnlet -help says what "
                  "%s takes)",
                  o.name, entry, INT_MIN, INT_MAX, o.name);
        break;
    }
    refused = true;
  }
  return refused;
}

// The option an unknown entry was likely meant to be: one that differs
// only in letter case or in a leading dash; null for none.
const Option *near_spelling(const char *entry) {
  const char *bare = entry;
  while (*bare == '-') bare++;
  for (int i = 0; i < OPTION_COUNT; i++) {
    const char *name = OPTIONS[i].name;
    const char *bare_name = name;
    while (*bare_name == '-') bare_name++;
    if (*bare && strcasecmp(bare, bare_name) == 0) return &OPTIONS[i];
  }
  return nullptr;
}

// Why an entry ended the run as an unknown argument.
void say_unknown(const char *entry) {
  const Option *near = near_spelling(entry);
  if (near)
    diag_sayf("'%s': not an option (did you mean %s? tarnlet -help lists the options)", entry,
              near->name);
  else
    diag_sayf("'%s': not an option (tarnlet -help lists the options)", entry);
}

void note_modifier(const Option *o, const Option **modifiers, int *count, int room) {
  for (int k = 0; k < *count; k++)
    if (modifiers[k] == o) return;
  if (*count < room) modifiers[(*count)++] = o;
}

// Whether the run's output is a document, and which.
enum class Format { Text, Json, Metrics };

// What the run will print, looked up before the parse: --json may stand
// anywhere (after -clear_errors too), and standard output must carry the
// document alone from the parse's first line on. Values are skipped as the
// parse skips them, so a firmware file named --json is a file.
struct Plan {
  bool json = false;
  Format format = Format::Text;
};

Plan plan_of(int argc, char **argv) {
  Plan plan;
  bool text = false, metrics = false, stopped = false;
  for (int i = 1; i < argc;) {
    const Option *o = find_option(argv[i]);
    if (!o) {
      // The parse stops here; a --json after it still asks for its line on
      // standard error.
      stopped = true;
      i++;
      continue;
    }
    if (i + o->values >= argc) break;
    if (o->output == Output::Json) plan.json = true;
    if (!stopped && o->output == Output::Text) text = true;
    if (!stopped && o->command) metrics = o->output == Output::Metrics;
    i += 1 + o->values;
  }
  if (text)
    plan.format = Format::Text;
  else if (metrics)
    plan.format = Format::Metrics;
  else if (plan.json)
    plan.format = Format::Json;
  return plan;
}

// Under --json a command without a JSON form of its own runs as in text and,
// when it worked, says so.
Status run_selected(ParseState &state) {
  const Option &o = *state.selected;
  if (!state.document || o.output == Output::Metrics) return o.command(state);
  if (o.json) return o.json(state);
  Status r = o.command(state);
  if (succeeded(r)) ok_json(state.document);
  return r;
}

Status parse_and_run(int argc, char **argv, ParseState &state);

// The process's exit status, derived from the run's Status here alone: 0 or
// 1, but -i2c_find's is the address of the board it found, or
// I2C_FIND_NOT_FOUND.
int exit_status(Status r, const ParseState &state) {
  if (state.find_ran) return succeeded(r) ? board_address() : I2C_FIND_NOT_FOUND;
  return succeeded(r) ? 0 : 1;
}

}  // namespace

int cli_run(int argc, char **argv) {
  platform_process_init();
  const Plan plan = plan_of(argc, argv);
  ParseState state;
  if (plan.format == Format::Text) return exit_status(parse_and_run(argc, argv, state), state);
  if (plan.format == Format::Metrics && plan.json) {
    fputs("ERROR: --metrics has no JSON form; use one or the other\n", stderr);
    return exit_status(Status::Failed, state);
  }
  MachineOutput m;
  if (!machine_output_begin(&m)) return exit_status(Status::Failed, state);
  // Standard output is the document's: the text goes to standard error.
  state.text = stderr;
  state.document = m.document;
  Status r = parse_and_run(argc, argv, state);
  machine_output_end(&m);
  return exit_status(r, state);
}

namespace {

// Parses the command line into `state` and runs the command it selects.
Status parse_and_run(int argc, char **argv, ParseState &state) {
  run_state_reset();
  bus_set_failure_sink(transfer_failures_on(state.text));
  // The modifiers named, each once, checked against the command once it is
  // known.
  constexpr int MAX_MODIFIERS = 4;
  const Option *modifiers[MAX_MODIFIERS] = {};
  int modifier_count = 0;

  if (argc <= 1) {
    fputs("ERROR: Missing arguments\n", state.text);
    return Status::Failed;
  }
  for (int i = 1; i < argc;) {
    const Option *o = find_option(argv[i]);
    if (!o) {
      fprintf(state.text, "ERROR: Unknown argument %s\n", argv[i]);
      say_unknown(argv[i]);
      return Status::Failed;
    }
    if (i + o->values >= argc) {
      fprintf(state.text, "ERROR: Missing value for %s\n", o->name);
      const int given = argc - 1 - i;
      char follow[24] = "none follows";
      if (given > 0) snprintf(follow, sizeof follow, "%d follow%s", given, given == 1 ? "s" : "");
      diag_sayf("%s: takes %d value%s, %s, and %s (tarnlet -help says what each option takes)",
                o->name, o->values, o->values == 1 ? "" : "s", o->value_names, follow);
      return Status::Failed;
    }
    Values values = parse_values(*o, &argv[i + 1]);
    if (o->only_with) note_modifier(o, modifiers, &modifier_count, MAX_MODIFIERS);
    if (o->command) {
      state.selected = o;
      state.values = values;
    } else if (refuse_numbers(*o, values)) {
      return Status::Failed;
    }
    Status result = Status::Ok;
    if (o->at_parse && o->at_parse(state, values, &result)) return result;
    // After the option has acted: one that refuses a value says why itself.
    if (!o->command) warn_about_numbers(*o, values);
    i += 1 + o->values;
  }
  for (int k = 0; k < modifier_count; k++) {
    const Option &m = *modifiers[k];
    if (!state.selected || strcmp(state.selected->name, m.only_with) != 0) {
      fprintf(state.text, "ERROR: %s works only with %s\n", m.name, m.only_with);
      return Status::Failed;
    }
  }
  if (!state.selected) return Status::Ok;
  if (refuse_numbers(*state.selected, state.values)) return Status::Failed;
  warn_about_numbers(*state.selected, state.values);
  if (state.address_from_settings && !state.address_given) {
    int address = 0;
    if (failed(settings_board_address(&address))) return Status::Failed;
    set_board_address(address);
  }
  Status r = run_selected(state);
  if (!bus_board_held_elsewhere()) return r;
  // Met a firmware update: whatever the command's own result (the scan's
  // "not found" among them), it did not run.
  state.find_ran = false;
  return Status::Failed;
}

}  // namespace
