// The kernel's side of the simulated Pi's I2C bus: its sysfs view of BSC1
// and the adapter node /dev/i2c-N. Until the world describes a kernel, the
// simulated kernel has no driver bound to BSC1 and no adapter node.
#include "platform/platform.h"

#include <cerrno>

int platform_mem_map_error() { return 0; }

bool platform_i2c_device_bound(const char *) { return false; }
int platform_i2c_device_adapter(const char *) { return -1; }
int platform_i2c_open(int, int *fd) {
  *fd = -1;
  return ENOENT;
}
void platform_i2c_close(int) {}
int platform_i2c_funcs(int, unsigned long *) { return EBADF; }
int platform_i2c_set_timeout(int, int) { return EBADF; }
int platform_i2c_check_address(int, int) { return EBADF; }
int platform_i2c_transfer(int, int, bool, uint8_t *, int) { return EBADF; }
