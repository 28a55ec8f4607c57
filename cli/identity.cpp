#include "cli/identity.h"

#include "board/link.h"
#include "board/readings.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "cli/version.h"
#include "cli/json_writer.h"

#include <cstdio>

Status board_info_command() {
  uint8_t image[REGISTER_IMAGE_SIZE];
  Status status = read_checked_image(image);
  if (status != 0) return status;
  printf("F/W Rev \t%d.%d\n", rev_major(image[REG_FW_REV]), rev_minor(image[REG_FW_REV]));
  printf("S/W Rev \t%d.%d\n", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  printf("BTLDR Rev \t%d.%d\n", rev_major(image[REG_BTLDR_REV]), rev_minor(image[REG_BTLDR_REV]));
  printf("PCB Rev \t%d.%d\n", rev_major(image[REG_PCB_REV]), rev_minor(image[REG_PCB_REV]));
  printf("PCBA \t\t%d\n", image[REG_PCBA]);
  printf("PCODE \t\t%d\n", get_le16(&image[REG_PCODE]));
  printf("i2c Address \t%x\n", image[REG_I2C_ADDR]);
  return 0;
}

Status sw_rev_command() {
  printf("%d.%d\n", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  return 0;
}

namespace {

void tool_version_member(JsonWriter *w) {
  char text[24];
  snprintf(text, sizeof text, "%d.%d", TOOL_VERSION_MAJOR, TOOL_VERSION_MINOR);
  json_member_string(w, "sw_rev", text);
}

}  // namespace

Status board_info_json(FILE *out) {
  BoardReadings r;
  Status status = board_read_readings(&r);
  if (status != 0) return status;
  JsonWriter w;
  json_start(&w, out);
  json_object_begin(&w);
  json_member_revision(&w, "fw_rev", r.fw_rev);
  tool_version_member(&w);
  json_member_revision(&w, "btldr_rev", r.btldr_rev);
  json_member_revision(&w, "pcb_rev", r.pcb_rev);
  json_member_int(&w, "pcba", r.pcba);
  json_member_int(&w, "pcode", r.pcode);
  json_member_int(&w, "i2c_address", r.i2c_address);
  json_object_end(&w);
  json_finish(&w);
  return 0;
}

Status sw_rev_json(FILE *out) {
  JsonWriter w;
  json_start(&w, out);
  json_object_begin(&w);
  tool_version_member(&w);
  json_object_end(&w);
  json_finish(&w);
  return 0;
}
