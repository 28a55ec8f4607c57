// The RTC's commands in text: what rtc/ reads or sets, printed on `out`.
#pragma once

#include "bus/status.h"

#include <cstdio>

// --keep-alarm: see rtc_set_from_system.
Status rtc_set_time_from_pi_command(bool keep_alarm, FILE *out);
// What `date` prints comes on `out` in its place.
Status rtc_copy_time_to_pi_command(FILE *out);
Status rtc_status_command(FILE *out);
