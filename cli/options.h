// The command line's options, declared once: the parse, the dispatch, the
// usage text, the bash completion and the tests all walk OPTIONS.
#pragma once

#include "bus/status.h"

#include <cstdio>

// How an option's values are read. A number is read whole, leading blanks
// and a sign allowed: an entry with anything after its digits, or an
// integer beyond an int, is refused before anything runs.
enum class ValueKind {
  None,
  Int10,  // an integer in decimal digits
  Int16,  // an integer in hexadecimal digits, "0x" allowed before them
  Float,  // a decimal number (strtod's forms), stored as a float
  Text,   // the entry itself
};

constexpr int MAX_VALUES = 3;

// What keeps a number value from being read as typed.
enum class NumberFault {
  None,
  NoDigits,    // no digit at its start (the empty entry too): an integer is
               // refused, a decimal reads as 0
  AfterDigits, // something follows its number: refused
  OutOfRange,  // an integer beyond an int: refused
};

// An option's values as parsed. `after_number` is what follows the number
// of a value whose fault is AfterDigits.
struct Values {
  int ints[MAX_VALUES] = {};
  float floats[MAX_VALUES] = {};
  double doubles[MAX_VALUES] = {};  // the same values before the float rounding
  const char *text = nullptr;
  const char *entries[MAX_VALUES] = {};
  NumberFault faults[MAX_VALUES] = {};
  const char *after_number[MAX_VALUES] = {};
};

struct Option;

// What an option's output is under --json and --metrics.
enum class Output {
  Document,  // under --json, the command's JSON form (the default)
  Text,      // its text whatever the format asked for: help, version, --nut
  Metrics,   // the Prometheus text format: standard output is its document
  Json,      // --json itself
};

// What one run has gathered from its command line so far.
struct ParseState {
  const Option *selected = nullptr;  // the last command named
  Values values;                     // the selected command's values
  bool keep_alarm = false;           // --keep-alarm
  bool by_timer = false;             // --schedule-timer
  // Where the command's text goes: standard output, or standard error
  // under --json and --metrics, whose standard output is the document's.
  FILE *text = stdout;
  // Under --json and --metrics: where the command writes its document.
  FILE *document = nullptr;
  bool address_given = false;        // -i2c_addr named: it wins over the NUT settings'
  bool address_from_settings = false;  // --settings-address
  // Once -i2c_find has run, the exit status is the address of the board it
  // found (the board's address, when its Status is Ok), or
  // I2C_FIND_NOT_FOUND.
  bool find_ran = false;
};

// -i2c_find's exit status when it finds no board.
constexpr int I2C_FIND_NOT_FOUND = 255;

// The usage's groups of options, in the order it lists them.
enum class Group {
  Address,
  SettingsFile,
  Identity,
  Telemetry,
  Settings,
  Power,
  Nut,
  Schedule,
  Clock,
  Maintenance,
  Formats,
  Help,
};

// What the bash completion offers for an option's value. A value named as
// its choices ("50|75|100") is completed with them.
enum class Completes {
  Nothing,  // numbers of the user's choosing, or the choices named
  Files,
  BusWays,  // auto, mem and the adapter nodes there are
};

// One row of the table: all there is to say of an option. The usage text
// (-h) and the bash completion are written from the rows.
struct Option {
  const char *name;
  Group group;
  // What the usage shows: the names of its values ("VOLTS AMPS"), one to
  // each value, and what it does, in lines split by '\n'.
  const char *value_names = "";
  const char *help = nullptr;
  // Another spelling of the option in the row before: the usage lists it
  // on that one's line ("-h, -help, --help").
  bool spelling_of_previous = false;
  Completes completes = Completes::Nothing;
  int values = 0;  // entries that follow the option, as many as value_names
  ValueKind kind = ValueKind::None;
  // Acts where the parse meets the option, after a command has been
  // selected and its values stored. True ends the run at once with
  // *result, its Status. Null for a command that only runs after the parse.
  bool (*at_parse)(ParseState &state, const Values &values, Status *result) = nullptr;
  // The command run after the parse when this option is the last one named;
  // null for an option that only acts during the parse.
  Status (*command)(ParseState &state) = nullptr;
  // For a modifier: the one command it goes with; the run is refused when
  // another command (or none) is selected.
  const char *only_with = nullptr;
  // The command's JSON form: writes its document to state.document when it
  // worked, and nothing otherwise; its lines, as in text, to state.text. Null
  // for a command that changes something and has nothing to say but
  // {"ok": true}.
  Status (*json)(ParseState &state) = nullptr;
  Output output = Output::Document;
};

extern const Option OPTIONS[];
extern const int OPTION_COUNT;

// The option spelt exactly `entry`, or null.
const Option *find_option(const char *entry);
