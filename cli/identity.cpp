#include "cli/identity.h"

#include "board/link.h"
#include "board/registers.h"
#include "board/telemetry.h"
#include "cli/version.h"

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
