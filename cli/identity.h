// The identity commands: the board's identity header and the tool's version.
#pragma once

#include "bus/status.h"

#include <cstdio>

Status board_info_command(FILE *out);
Status sw_rev_command(FILE *out);

// Their JSON forms: {"fw_rev": "1.5", "sw_rev": "2.3", ...} and {"sw_rev": "2.3"}
// on `out`, a failure's lines on `text`.
Status board_info_json(FILE *text, FILE *out);
Status sw_rev_json(FILE *text, FILE *out);
