// Rewriting the board's application firmware through its bootloader.
#pragma once

#include "board/registers.h"
#include "bus/status.h"

#include <cstdint>

// A record of the firmware file: three header bytes that name the page, then
// the page.
constexpr int FIRMWARE_RECORD_SIZE = 3 + BL_PAGE_SIZE;
// A file holds at most one record for each page the board has.
constexpr int FIRMWARE_MAX_RECORDS = BL_FLASH_PAGES;

// The header that names flash page `page` (0 to BL_FLASH_PAGES - 1).
inline void firmware_page_header(int page, uint8_t *header) {
  header[0] = BL_HDR0_FLASH;
  header[1] = uint8_t(page >> 8);
  header[2] = uint8_t(page);
}

// The flash page a record's header names, or -1 when the board has no such
// page.
inline int firmware_header_page(const uint8_t *header) {
  const int page = header[1] << 8 | header[2];
  return header[0] == BL_HDR0_FLASH && page < BL_FLASH_PAGES ? page : -1;
}

Status fw_update_command(const char *path);
