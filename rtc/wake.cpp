#include "rtc/wake.h"

// Not built yet.
Status set_wake_up_sources_command(float, float, float) { return 1; }
Status read_wake_up_sources_command() { return 1; }
