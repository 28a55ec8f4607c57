// The board's and the RTC's state in the Prometheus text exposition format,
// for node_exporter's textfile collector.
#pragma once

#include "bus/status.h"
#include "rtc/chip.h"

#include <cstdio>
#include <ctime>

// Reads the board's register image and the RTC once each and writes every
// series with its # HELP and # TYPE lines. A board or RTC that does not
// answer gives tarnlet_up 0 or tarnlet_rtc_up 0 and none of its other
// series; the Status is then Failed. A failed read's lines go to `text`
// (standard error, beside the document).
Status write_metrics(FILE *text, FILE *out);
// Writes the metrics to a temporary file in the folder of `path` and renames
// it to `path`, so that a reader sees the old file or the new one, never a
// part. The Status of the readings, Failed when the file could not be written
// (the reason on standard error).
Status write_metrics_file(const char *path, FILE *text);

// The RTC's time minus the local time of `now`, in seconds: both read as
// calendar dates, since the RTC keeps the system's local time.
long long rtc_offset_seconds(const RtcTime &rtc, const struct tm &local_now);
