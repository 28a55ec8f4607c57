// A JSON document (RFC 8259) written to a stdio stream as it is built, on one
// line: the writer places the commas and colons. Strings are escaped and
// always come out as valid UTF-8: quotes, backslashes and control
// characters as escapes, each byte that is not part of a well-formed UTF-8
// sequence as U+FFFD. A number that is not finite is written as null.
#pragma once

#include <cstdio>

// Deeper than this the commas are no longer placed; the documents nest two deep.
constexpr int JSON_MAX_DEPTH = 8;

struct JsonWriter {
  FILE *out;
  int depth;
  bool has_member[JSON_MAX_DEPTH];  // per open object or array
  bool after_key;
};

void json_start(JsonWriter *w, FILE *out);
// Ends the document with a newline.
void json_finish(JsonWriter *w);
// A document that is one object: json_start and the object's "{"; its "}"
// and json_finish.
void json_document_begin(JsonWriter *w, FILE *out);
void json_document_end(JsonWriter *w);

void json_object_begin(JsonWriter *w);
void json_object_end(JsonWriter *w);
void json_array_begin(JsonWriter *w);
void json_array_end(JsonWriter *w);
void json_key(JsonWriter *w, const char *key);

void json_string(JsonWriter *w, const char *text);
void json_int(JsonWriter *w, long long value);
// `value` with `decimals` digits after the point, as printf's "%.*f" gives it.
void json_fixed(JsonWriter *w, double value, int decimals);
void json_bool(JsonWriter *w, bool value);
void json_null(JsonWriter *w);
// "MAJOR.MINOR" of a revision byte (high nibble, low nibble).
void json_revision(JsonWriter *w, unsigned char rev);

// A key and its value in one call.
void json_member_string(JsonWriter *w, const char *key, const char *text);
void json_member_int(JsonWriter *w, const char *key, long long value);
void json_member_fixed(JsonWriter *w, const char *key, double value, int decimals);
void json_member_bool(JsonWriter *w, const char *key, bool value);
void json_member_null(JsonWriter *w, const char *key);
void json_member_revision(JsonWriter *w, const char *key, unsigned char rev);

// Writes `text` as a JSON string, quotes included.
void json_write_string(FILE *out, const char *text);
