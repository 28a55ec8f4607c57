// How a value is read from the file by its key's kind: one parser for the
// reader and for the compile-time check of the table's defaults.
#pragma once

#include "rtc/chip.h"
#include "settings/keys.h"
#include "settings/settings.h"

#include <cstddef>

enum class ValueFault : unsigned char {
  None,
  NotOne,      // not a value of the kind ("not a voltage ...")
  OutOfRange,  // a number outside the row's range, or the RTC's address
  NoValue,     // a text kind with nothing after the =
  TooLong,     // a text longer than the row's max
  Forbidden,   // a text with a character the kind refuses
};

constexpr bool setting_kind_is_text(SettingKind kind) {
  return kind == SettingKind::Calendar || kind == SettingKind::Span || kind == SettingKind::Text ||
         kind == SettingKind::Hostname || kind == SettingKind::Path;
}

namespace setting_values {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr int digits_of(int n) {
  int d = 1;
  while (n >= 10) n /= 10, d++;
  return d;
}

constexpr bool is_word(const char *text, size_t length, const char *word) {
  size_t i = 0;
  for (; i < length && word[i] && word[i] == text[i]; i++) {
  }
  return i == length && !word[i];
}

// Whole numbers: up to three digits (or as many as the greatest value has).
// Hundredths: up to three digits, then an optional point and one or two
// decimals. An address: an optional 0x and one or two hexadecimal digits.
// Yes or no: those words, as 1 and 0.
constexpr bool parse_number(const char *text, size_t length, const SettingKey &key, int *value) {
  size_t i = 0;
  switch (key.kind) {
    case SettingKind::YesNo:
      if (is_word(text, length, "yes")) *value = 1;
      else if (is_word(text, length, "no")) *value = 0;
      else return false;
      return true;
    case SettingKind::Address: {
      if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) i = 2;
      const size_t first = i;
      int address = 0;
      while (i < length && hex_digit(text[i]) >= 0 && i - first < 2) address = address * 16 + hex_digit(text[i++]);
      *value = address;
      return i > first && i == length;
    }
    case SettingKind::Volts:
    case SettingKind::Amps: {
      int whole = 0;
      while (i < length && is_digit(text[i]) && i < 3) whole = whole * 10 + (text[i++] - '0');
      if (i == 0) return false;
      int hundredths = 0;
      if (i < length && text[i] == '.') {
        const size_t first = ++i;
        while (i < length && is_digit(text[i]) && i - first < 2) hundredths = hundredths * 10 + (text[i++] - '0');
        if (i == first) return false;
        if (i - first == 1) hundredths *= 10;
      }
      *value = whole * 100 + hundredths;
      return i == length;
    }
    default: {
      const size_t most = size_t(digits_of(key.max) > 3 ? digits_of(key.max) : 3);
      int whole = 0;
      while (i < length && is_digit(text[i]) && i < most) whole = whole * 10 + (text[i++] - '0');
      *value = whole;
      return i > 0 && i == length;
    }
  }
}

constexpr bool is_control(char c) { return (unsigned char)c < 0x20 || c == 0x7F; }

constexpr bool host_character(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == ':';
}

}  // namespace setting_values

// Reads `length` bytes of `text` as a value of `key` into *value (its number
// or its text; the line is left as it is).
constexpr ValueFault setting_parse(const SettingKey &key, const char *text, size_t length, SettingValue *value) {
  using namespace setting_values;
  if (!setting_kind_is_text(key.kind)) {
    int number = 0;
    if (!parse_number(text, length, key, &number)) return ValueFault::NotOne;
    if (number < key.min || number > key.max || (key.kind == SettingKind::Address && number == RTC_ADDRESS))
      return ValueFault::OutOfRange;
    value->number = number;
    return ValueFault::None;
  }
  if (length == 0) return ValueFault::NoValue;
  if (length > size_t(key.max) || length >= size_t(SETTING_TEXT_MAX)) return ValueFault::TooLong;
  for (size_t i = 0; i < length; i++) {
    // Calendar expressions and spans go into a unit file line and to
    // systemd-analyze: plain printable text, nothing a unit file would read
    // as an escape or a specifier.
    const bool systemd = key.kind == SettingKind::Calendar || key.kind == SettingKind::Span;
    if (is_control(text[i]) || (systemd && (text[i] == '\\' || text[i] == '%'))) return ValueFault::Forbidden;
    if (key.kind == SettingKind::Hostname && !host_character(text[i])) return ValueFault::NotOne;
  }
  if (key.kind == SettingKind::Path && text[0] != '/') return ValueFault::NotOne;
  for (size_t i = 0; i < length; i++) value->text[i] = text[i];
  value->text[length] = 0;
  return ValueFault::None;
}
