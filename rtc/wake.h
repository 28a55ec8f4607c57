// The board's wake-up sources and the RTC wake alarm.
#pragma once

#include "bus/status.h"

Status set_wake_up_sources_command(float solar_volts, float battery_volts, float rtc_seconds);
Status read_wake_up_sources_command();
