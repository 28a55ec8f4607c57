// Keeping the RTC and the system clock in step, and the RTC status report.
#pragma once

#include "bus/status.h"

Status rtc_set_time_from_pi_command();
Status rtc_copy_time_to_pi_command();
Status rtc_status_command();
