// The front end: reads every option from left to right, remembers the board
// address and the last command named, then runs that one command.
#include "cli/cli.h"

#include "board/link.h"
#include "bus/bus.h"
#include "bus/run_state.h"
#include "cli/json_reports.h"
#include "cli/machine_output.h"
#include "cli/options.h"
#include "cli/settings_file.h"
#include "cli/text_reports.h"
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
        v.doubles[k] = strtod(text, &end);
        v.floats[k] = float(v.doubles[k]);
        v.no_digits[k] = end == text;
        // strtod stops at the first character that cannot continue the
        // number, so "14,4" would be 14 and "14.4V" 14.4.
        if (end != text && *end) v.after_number[k] = end;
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

// A decimal value with anything after its number (a decimal comma, a unit)
// is refused rather than read as its first part: says so for each. True when
// one was.
bool refuse_after_numbers(const Option &o, const Values &v) {
  bool refused = false;
  for (int k = 0; k < o.values; k++) {
    if (!v.after_number[k]) continue;
    fprintf(stderr,
            "tarnlet: %s: '%s' is not a number: '%s' follows %.*s (write decimals with a point "
            "and no unit, e.g. 14.4)\n",
            o.name, v.entries[k], v.after_number[k], int(v.after_number[k] - v.entries[k]),
            v.entries[k]);
    refused = true;
  }
  return refused;
}

// A value without a digit for a command that takes none as 0: says so, and
// the command does not run.
bool refuse_missing_digits(const Option &o, const Values &v) {
  if (!o.digits_required) return false;
  for (int k = 0; k < o.values; k++)
    if (v.no_digits[k]) {
      fprintf(stderr, "tarnlet: %s: '%s' is not a number, nothing sent\n", o.name, v.entries[k]);
      return true;
    }
  return false;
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
      return Status::Failed;
    }
    if (i + o->values >= argc) {
      fprintf(state.text, "ERROR: Missing value for %s\n", o->name);
      return Status::Failed;
    }
    Values values = parse_values(*o, &argv[i + 1]);
    if (o->only_with) note_modifier(o, modifiers, &modifier_count, MAX_MODIFIERS);
    if (o->command) {
      state.selected = o;
      state.values = values;
    } else if (refuse_after_numbers(*o, values)) {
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
  if (refuse_after_numbers(*state.selected, state.values)) return Status::Failed;
  if (refuse_missing_digits(*state.selected, state.values)) return Status::Failed;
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
