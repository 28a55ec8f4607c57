#include "maintenance/discovery.h"

// Not built yet.
int i2c_find_command(int *) { return 255; }
Status i2c_change_addr_command(int, int) { return 1; }
