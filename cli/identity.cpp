/*
 * Reports the board's identity and the tool's version, as text lines or as JSON. The board reports
 * read the whole BoardReadings first and print only if that worked. The version reports use
 * compiled-in constants and touch no bus, so they cannot fail on a read.
 */
#include "cli/identity.h"

#include "board/link.h"
#include "board/readings.h"
#include "board/telemetry.h"
#include "cli/json_reports.h"
#include "cli/json_writer.h"
#include "cli/text_reports.h"
#include "cli/version.h"

#include <cstdio>

Status board_info_command(FILE *out) {
  BoardReadings r;
  Status status = say_read_failed(out, board_read_readings(&r));
  if (failed(status)) return status;
  fprintf(out, "F/W Rev \t%d.%d\n", rev_major(r.fw_rev), rev_minor(r.fw_rev));
  fprintf(out, "S/W Rev \t%d.%d\n", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  fprintf(out, "BTLDR Rev \t%d.%d\n", rev_major(r.btldr_rev), rev_minor(r.btldr_rev));
  fprintf(out, "PCB Rev \t%d.%d\n", rev_major(r.pcb_rev), rev_minor(r.pcb_rev));
  fprintf(out, "PCBA \t\t%d\n", r.pcba);
  fprintf(out, "PCODE \t\t%d\n", int(r.pcode));
  // Printed in hexadecimal without a prefix, while the JSON form gives the same number in decimal:
  // 0x20 is "20" here and 32 there.
  fprintf(out, "i2c Address \t%x\n", unsigned(r.i2c_address));
  return Status::Ok;
}

Status sw_rev_command(FILE *out) {
  fprintf(out, "%d.%d\n", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  return Status::Ok;
}

namespace {

void tool_version_member(JsonWriter *w) {
  // Two 32-bit ints take at most 11 characters each, so with the point and the terminator 24 bytes
  // are enough.
  char text[24];
  snprintf(text, sizeof text, "%d.%d", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  json_member_string(w, "sw_rev", text);
}

void board_info_members(JsonWriter *w, const BoardReadings &r) {
  json_member_revision(w, "fw_rev", r.fw_rev);
  tool_version_member(w);
  json_member_revision(w, "btldr_rev", r.btldr_rev);
  json_member_revision(w, "pcb_rev", r.pcb_rev);
  json_member_int(w, "pcba", r.pcba);
  json_member_int(w, "pcode", r.pcode);
  json_member_int(w, "i2c_address", r.i2c_address);
}

}  // namespace

// board_readings_document does the read, the failure lines and the braces; board_info_members
// supplies just what goes between them.
Status board_info_json(FILE *text, FILE *out) {
  return board_readings_document(text, out, board_info_members);
}

// The text stream is unnamed because there is no failure to report.
Status sw_rev_json(FILE *, FILE *out) {
  JsonWriter w;
  json_document_begin(&w, out);
  tool_version_member(&w);
  json_document_end(&w);
  return Status::Ok;
}
