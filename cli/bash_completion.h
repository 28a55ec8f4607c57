// The bash completion script, written by the compiler from the option table.
// cli/options.cpp, compiled once more with TARNLET_BASH_COMPLETION, holds it
// in a section of its own that the build copies out into completion/tarnlet
// in the build tree (cli/CMakeLists.txt): no program of the build has to
// run, so a cross build writes it as well.
#pragma once

#include "cli/options.h"

namespace bash_completion {

// The script as it is written: into `out`, or only counted while `out` is
// null.
struct Script {
  char *out = nullptr;
  int length = 0;
  int column = 0;
};

constexpr int length_of(const char *text) {
  int n = 0;
  while (text[n]) n++;
  return n;
}

constexpr void put(Script &s, char c) {
  if (s.out) s.out[s.length] = c;
  s.length++;
  s.column = c == '\n' ? 0 : s.column + 1;
}

constexpr void put(Script &s, const char *text) {
  while (*text) put(s, *text++);
}

// Where the lists of names wrap: the script keeps to 80 columns.
constexpr int LAST_COLUMN = 76;

// The names of the options that `pick` takes, one case pattern: "-a | -b",
// wrapped with a backslash onto lines that begin at `indent`.
constexpr void put_pattern(Script &s, bool (*pick)(const Option &), const char *indent,
                           const Option *rows, int count) {
  bool first = true;
  for (int i = 0; i < count; i++) {
    if (!pick(rows[i])) continue;
    if (!first) {
      put(s, " |");
      if (s.column + 1 + length_of(rows[i].name) > LAST_COLUMN) {
        put(s, " \\\n");
        put(s, indent);
      } else {
        put(s, ' ');
      }
    }
    put(s, rows[i].name);
    first = false;
  }
}

constexpr bool any(bool (*pick)(const Option &), const Option *rows, int count) {
  for (int i = 0; i < count; i++)
    if (pick(rows[i])) return true;
  return false;
}

constexpr bool has_choices(const Option &o) {
  for (const char *c = o.value_names; *c; c++)
    if (*c == '|') return true;
  return false;
}

constexpr bool takes_one(const Option &o) { return o.values == 1; }
constexpr bool takes_two(const Option &o) { return o.values == 2; }
constexpr bool takes_three(const Option &o) { return o.values == 3; }
constexpr bool takes_a_file(const Option &o) { return o.completes == Completes::Files; }
constexpr bool takes_a_bus_way(const Option &o) { return o.completes == Completes::BusWays; }

constexpr void put_value_count(Script &s, bool (*pick)(const Option &), const char *count,
                               const Option *rows, int n) {
  if (!any(pick, rows, n)) return;
  put(s, "            ");
  put_pattern(s, pick, "            ", rows, n);
  put(s, ") n=");
  put(s, count);
  put(s, " ;;\n");
}

constexpr void put_value_arm(Script &s, bool (*pick)(const Option &), const char *reply,
                             const Option *rows, int n) {
  if (!any(pick, rows, n)) return;
  put(s, "                ");
  put_pattern(s, pick, "                ", rows, n);
  put(s, ")\n");
  put(s, reply);
  put(s, "                    ;;\n");
}

// Writes the script; returns its length.
constexpr int write(Script &s, const Option *rows, int n) {
  put(s,
      "# bash completion for tarnlet(8), written from the option table\n"
      "# (cli/options.cpp) when tarnlet is built.\n"
      "\n"
      "_tarnlet()\n"
      "{\n"
      "    local cur word i n\n"
      "    cur=${COMP_WORDS[COMP_CWORD]}\n"
      "\n"
      "    # Walk the words before the cursor option by option: the values of an\n"
      "    # option (some take two or three) are not options, and the cursor may\n"
      "    # stand on any of them.\n"
      "    i=1\n"
      "    while [ \"$i\" -lt \"$COMP_CWORD\" ]; do\n"
      "        word=${COMP_WORDS[i]}\n"
      "        case $word in\n");
  put_value_count(s, takes_one, "1", rows, n);
  put_value_count(s, takes_two, "2", rows, n);
  put_value_count(s, takes_three, "3", rows, n);
  put(s,
      "            *) n=0 ;;\n"
      "        esac\n"
      "        if [ $((i + n)) -ge \"$COMP_CWORD\" ]; then\n"
      "            case $word in\n");
  for (int i = 0; i < n; i++) {
    if (!has_choices(rows[i])) continue;
    put(s, "                ");
    put(s, rows[i].name);
    put(s, ")\n                    COMPREPLY=($(compgen -W '");
    for (const char *c = rows[i].value_names; *c; c++) put(s, *c == '|' ? ' ' : *c);
    put(s, "' -- \"$cur\"))\n                    ;;\n");
  }
  put_value_arm(s, takes_a_file,
                "                    compopt -o filenames 2>/dev/null\n"
                "                    COMPREPLY=($(compgen -f -- \"$cur\"))\n",
                rows, n);
  put_value_arm(s, takes_a_bus_way,
                "                    COMPREPLY=($(compgen -W \"auto mem $(compgen -G "
                "'/dev/i2c-*')\" -- \"$cur\"))\n",
                rows, n);
  put(s,
      "                # Numbers of the user's choosing.\n"
      "                *)\n"
      "                    COMPREPLY=()\n"
      "                    ;;\n"
      "            esac\n"
      "            return\n"
      "        fi\n"
      "        i=$((i + 1 + n))\n"
      "    done\n"
      "\n"
      "    COMPREPLY=($(compgen -W '");
  for (int i = 0; i < n; i++) {
    if (i > 0) {
      if (s.column + 1 + length_of(rows[i].name) > LAST_COLUMN) {
        put(s, "\n        ");
      } else {
        put(s, ' ');
      }
    }
    put(s, rows[i].name);
  }
  put(s,
      "' -- \"$cur\"))\n"
      "} &&\n"
      "    complete -F _tarnlet tarnlet\n");
  return s.length;
}

template <int N>
struct Text {
  char text[N];
};

// The script of `rows`, as the bytes of the file.
template <int N>
constexpr int size_of(const Option (&rows)[N]) {
  Script s;
  return write(s, rows, N);
}

template <int SIZE, int N>
constexpr Text<SIZE> text_of(const Option (&rows)[N]) {
  Text<SIZE> t{};
  Script s;
  s.out = t.text;
  write(s, rows, N);
  return t;
}

}  // namespace bash_completion
