#include "maintenance/firmware.h"

// Not built yet.
Status fw_update_command(const char *) { return 1; }
