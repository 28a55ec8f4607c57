#include "rtc/clock_sync.h"

// Not built yet.
Status rtc_set_time_from_pi_command() { return 1; }
Status rtc_copy_time_to_pi_command() { return 1; }
Status rtc_status_command() { return 1; }
