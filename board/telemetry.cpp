#include "board/telemetry.h"

// Not built yet.
Status temp_report() { return 1; }
Status current_5v_report() { return 1; }
Status current_solar_report() { return 1; }
Status solar_v_report() { return 1; }
Status battery_v_report() { return 1; }
Status status_report() { return 1; }
Status io_inputs_report() { return 1; }
Status io_direction_report() { return 1; }
