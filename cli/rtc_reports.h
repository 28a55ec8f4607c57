// The RTC's commands in text: what rtc/ reads or sets, printed.
#pragma once

#include "bus/status.h"

// --keep-alarm: see rtc_set_from_system.
Status rtc_set_time_from_pi_command(bool keep_alarm);
Status rtc_copy_time_to_pi_command();
Status rtc_status_command();
