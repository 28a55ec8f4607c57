// tarnlet's own I2C master on the SoC's BSC1 controller. Every bus access is
// one self-contained transaction:
//
//   bus_lock_acquire(1000)   take the cross-process bus lock
//   bus_begin(profile)       map the peripherals afresh, route GPIO 2/3 to
//                            BSC1, program A, DIV and CLKT
//   bsc_write / bsc_read     one write, or a pointer write then one read
//   bus_lock_release()       always, also after a lock timeout
#pragma once

#include "bus/status.h"

#include <cstdint>

// What one transaction needs to know about its target.
struct BusProfile {
  int address;     // 7-bit target address; A gets its low 8 bits
  int speed_hz;    // nominal speed; scales the clock-stretch timeout only
  int timeout_us;  // clock-stretch timeout
};

// The named semaphore shared by every program that drives this bus.
extern const char *const BUS_LOCK_NAME;  // "sem_i2c_tarnlet"
constexpr int BUS_LOCK_ATTEMPTS = 1000;

// 0: lock taken; 1: timed out or no semaphore (the message is printed here).
Status bus_lock_acquire(int attempts);
void bus_lock_release();

// A sequence of transactions that must not interleave with the same sequence
// of another tarnlet run, although each of its transactions takes the bus
// lock on its own, runs under a second lock: an advisory lock file of its
// own `name`, tried `attempts` times 10 ms apart (a dead holder's lock is
// gone with it). The handle for bus_sequence_unlock, or -1 when the lock
// could not be had: the sequence then runs unprotected, as before.
int bus_sequence_lock(const char *name, int attempts);
void bus_sequence_unlock(int handle);

// 0: ready; 1: the peripheral window cannot be opened (silent).
Status bus_begin(const BusProfile &profile);

// bus_lock_acquire and bus_begin for `profile`. 0: ready; 1: no lock, or no
// peripheral window ("Error: I2C init error" is printed). The lock may be
// held either way: release it.
Status bus_transaction_begin(const BusProfile &profile);

// How the last transfer that failed ended, for the caller's message: the
// target did not acknowledge, stretched the clock past the timeout, or the
// transfer never finished within its polls.
enum class BscFailure { None, Nack, ClockStretch, Stall };
BscFailure bsc_last_failure();
// "NACK", "clock-stretch timeout", "stall".
const char *bsc_failure_name(BscFailure failure);

// 0: every byte sent and acknowledged; 1: failed (silent).
Status bsc_write(const uint8_t *bytes, int length);
// 0: all bytes received into `buffer`; 1: failed (silent).
Status bsc_read(uint8_t *buffer, int length);
