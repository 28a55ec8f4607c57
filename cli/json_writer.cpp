/*
 * Writes JSON straight to a stream as the calls come in, with no tree in memory. Each value and
 * key passes through before_value, which decides from the writer's depth, has_member and after_key
 * whether a comma is due. Callers must keep the order: start, open, key then value, close, finish.
 * Nothing here checks that order or that brackets match.
 */
#include "cli/json_writer.h"

#include <cmath>

namespace {

// Before a value: the comma after an earlier member, unless a key has just
// placed it.
void before_value(JsonWriter *w) {
  // In {"a": 1, "b": 2} the key "b" writes the comma and sets after_key; the 2 then clears the
  // flag and returns, so no second comma appears.
  if (w->after_key) {
    w->after_key = false;
    return;
  }
  // Level 1 uses has_member[0]. The upper bound keeps deeper levels from indexing past the array.
  if (w->depth > 0 && w->depth <= JSON_MAX_DEPTH) {
    if (w->has_member[w->depth - 1]) fputs(", ", w->out);
    w->has_member[w->depth - 1] = true;
  }
}

void open_container(JsonWriter *w, char bracket) {
  // The container is itself a value of its parent, so the parent's comma must be settled before
  // depth moves on.
  before_value(w);
  fputc(bracket, w->out);
  if (w->depth < JSON_MAX_DEPTH) w->has_member[w->depth] = false;
  // Counted even past JSON_MAX_DEPTH, so that each close returns to the right level.
  w->depth++;
}

void close_container(JsonWriter *w, char bracket) {
  fputc(bracket, w->out);
  w->depth--;
}

// The length of the well-formed UTF-8 sequence at `s` (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
int utf8_sequence(const unsigned char *s) {
  unsigned char c = s[0];
  if (c < 0x80) return 1;
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The terminating NUL fails this test and the one in the loop, so a sequence cut off by the end
  // of the string is never read past it.
  if (s[1] < low || s[1] > high) return 0;
  for (int i = 2; i < length; i++)
    if (s[i] < 0x80 || s[i] > 0xBF) return 0;
  return length;
}

}  // namespace

void json_write_string(FILE *out, const char *text) {
  fputc('"', out);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
  while (*s) {
    unsigned char c = *s;
    switch (c) {
      case '"': fputs("\\\"", out); s++; continue;
      case '\\': fputs("\\\\", out); s++; continue;
      case '\b': fputs("\\b", out); s++; continue;
      case '\f': fputs("\\f", out); s++; continue;
      case '\n': fputs("\\n", out); s++; continue;
      case '\r': fputs("\\r", out); s++; continue;
      case '\t': fputs("\\t", out); s++; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      fprintf(out, "\\u%04x", c);
      s++;
      continue;
    }
    int length = utf8_sequence(s);
    if (length == 0) {
      fputs("\\ufffd", out);
      s++;
      continue;
    }
    fwrite(s, 1, size_t(length), out);
    s += length;
  }
  fputc('"', out);
}

void json_start(JsonWriter *w, FILE *out) {
  // has_member needs no reset here, as open_container clears each level when it is entered.
  w->out = out;
  w->depth = 0;
  w->after_key = false;
}

void json_finish(JsonWriter *w) { fputc('\n', w->out); }

void json_object_begin(JsonWriter *w) { open_container(w, '{'); }
void json_object_end(JsonWriter *w) { close_container(w, '}'); }

void json_document_begin(JsonWriter *w, FILE *out) {
  json_start(w, out);
  json_object_begin(w);
}

void json_document_end(JsonWriter *w) {
  json_object_end(w);
  json_finish(w);
}
void json_array_begin(JsonWriter *w) { open_container(w, '['); }
void json_array_end(JsonWriter *w) { close_container(w, ']'); }

void json_key(JsonWriter *w, const char *key) {
  before_value(w);
  json_write_string(w->out, key);
  fputs(": ", w->out);
  w->after_key = true;
}

void json_string(JsonWriter *w, const char *text) {
  before_value(w);
  json_write_string(w->out, text);
}

void json_int(JsonWriter *w, long long value) {
  before_value(w);
  fprintf(w->out, "%lld", value);
}

void json_fixed(JsonWriter *w, double value, int decimals) {
  before_value(w);
  // JSON has no spelling for NaN or infinity.
  if (std::isfinite(value))
    fprintf(w->out, "%.*f", decimals, value);
  else
    fputs("null", w->out);
}

void json_bool(JsonWriter *w, bool value) {
  before_value(w);
  fputs(value ? "true" : "false", w->out);
}

void json_null(JsonWriter *w) {
  before_value(w);
  fputs("null", w->out);
}

void json_revision(JsonWriter *w, unsigned char rev) {
  before_value(w);
  // Byte 0x15 gives "1.5", a string, because as a number 1.10 would equal 1.1.
  fprintf(w->out, "\"%d.%d\"", rev >> 4, rev & 0x0F);
}

void json_member_string(JsonWriter *w, const char *key, const char *text) {
  json_key(w, key);
  json_string(w, text);
}
void json_member_int(JsonWriter *w, const char *key, long long value) {
  json_key(w, key);
  json_int(w, value);
}
void json_member_fixed(JsonWriter *w, const char *key, double value, int decimals) {
  json_key(w, key);
  json_fixed(w, value, decimals);
}
void json_member_bool(JsonWriter *w, const char *key, bool value) {
  json_key(w, key);
  json_bool(w, value);
}
void json_member_null(JsonWriter *w, const char *key) {
  json_key(w, key);
  json_null(w);
}
void json_member_revision(JsonWriter *w, const char *key, unsigned char rev) {
  json_key(w, key);
  json_revision(w, rev);
}
