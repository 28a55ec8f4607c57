// tarnlet-system-to-rtc.service's condition: is the system clock
// synchronised? The kernel's own answer, as adjtimex(2) gives it, which
// every time daemon keeps (systemd-timesyncd, chronyd, ntpd: each clears
// STA_UNSYNC while it holds the clock in step, and the kernel sets it again
// when the daemon stops).
//   exit 0    synchronised: write the clock to the RTC
//   exit 1    not synchronised: systemd skips the service, nothing is written
//   exit 255  the state could not be read (a failed unit, with the reason)
#include <sys/timex.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main() {
  struct timex tx;
  memset(&tx, 0, sizeof tx);  // modes 0: read only
  int state = adjtimex(&tx);
  if (state < 0) {
    fprintf(stderr, "tarnlet-clock-synced: adjtimex: %s\n", strerror(errno));
    return 255;
  }
  if (state == TIME_ERROR || (tx.status & STA_UNSYNC)) {
    fprintf(stderr, "tarnlet-clock-synced: the system clock is not synchronised: the RTC is left as it is\n");
    return 1;
  }
  return 0;
}
