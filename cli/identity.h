// The identity commands: the board's identity header and the tool's version.
#pragma once

#include "bus/status.h"

#include <cstdio>

Status board_info_command();
Status sw_rev_command();

// Their JSON forms: {"fw_rev": "1.5", "sw_rev": "2.3", ...} and {"sw_rev": "2.3"}.
Status board_info_json(FILE *out);
Status sw_rev_json(FILE *out);
