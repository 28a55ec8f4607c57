// The identity commands: the board's identity header and the tool's version.
#pragma once

#include "bus/status.h"

Status board_info_command();
Status sw_rev_command();
