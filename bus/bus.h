// The way to the I2C bus on the header. Two ways lead there, behind one set
// of calls:
//
//   - BSC1 driven by tarnlet itself through /dev/mem (bus/bsc.h), where
//     the kernel leaves the controller alone;
//   - the kernel's own adapter, /dev/i2c-N (bus/adapter.h), where the
//     kernel owns the bus: its i2c-bcm2835 driver is bound to BSC1, or the
//     SoC's header bus is not BSC1 at all (a Pi 5).
//
// Which one a run takes is settled at its first transaction (bus/way.cpp),
// and its table of calls (bus/bus_way.h) serves every transaction after.
// Every bus access is one self-contained transaction:
//
//   bus_lock_acquire(1000)   take the cross-process bus lock
//   bus_begin(profile)       BSC1: map the peripherals afresh, route GPIO 2/3
//                            to BSC1, program A, DIV, DEL and CLKT; the adapter:
//                            check that no kernel driver has claimed the
//                            target
//   bus_write / bus_read     one write, or a pointer write then one read;
//                            each is one transfer: START, address, bytes, STOP
//   bus_lock_release()       always, also after a lock timeout
#pragma once

#include "bus/status.h"

#include <cstdint>

// What one transaction needs to know about its target.
struct BusProfile {
  int address;         // 7-bit target address; A gets its low 8 bits
  int timeout_scl_hz;  // the SCL rate whose periods count the clock-stretch
                       // timeout on BSC1 (its CLKT); the bus's speed does not
                       // follow it
  int timeout_us;      // clock-stretch timeout
};

// The bits of an address that go on the wire: seven.
constexpr int BUS_ADDRESS_MASK = 0x7F;
// Whether `address` fits those 7 bits as it is.
constexpr bool bus_address_fits(int address) { return address >= 0 && address <= BUS_ADDRESS_MASK; }

// The named semaphore shared by every program that drives this bus.
extern const char *const BUS_LOCK_NAME;  // "sem_i2c_tarnlet"
constexpr int BUS_LOCK_ATTEMPTS = 1000;

// Ok: lock taken; Failed: timed out, no semaphore or lock file (the reason
// is printed here), or a firmware update holds the board.
Status bus_lock_acquire(int attempts);
void bus_lock_release();

// A sequence of transactions that must not interleave with the same sequence
// of another tarnlet run, although each of its transactions takes the bus
// lock on its own, runs under a second lock: an advisory lock file of its
// own `name`, tried `attempts` times 10 ms apart (a dead holder's lock is
// gone with it). The handle for bus_sequence_unlock, or -1 when the lock
// could not be had (why is said on standard error): the sequence's
// transactions then fail without touching the bus until its
// bus_sequence_unlock.
int bus_sequence_lock(const char *name, int attempts);
void bus_sequence_unlock(int handle);

// A firmware update holds the board for its whole length, from the
// bootloader's entry to the application's start: no other run's transfer
// may reach a board that takes any write as page data. The hold is an
// advisory lock file (a crashed update's lock goes with it) that every
// other run shares from its first transaction to its end; while an update
// holds it, their transactions wait 2 s for it and then fail without
// touching the bus, with "firmware update in progress" on standard error.
// Ok: held (after the runs under way have ended, 10 s at most); Failed:
// not (the reason said).
Status bus_board_hold_begin();
void bus_board_hold_end();
// Whether this run met a firmware update holding the board.
bool bus_board_held_elsewhere();
// Closes the lock files the run has open, their locks going with them
// (run_state_reset calls it).
void bus_lock_let_go();

// -i2c_bus: "auto" (the default), "mem" (BSC1 through /dev/mem) or the
// adapter node "/dev/i2c-N". False, with nothing changed, for anything else.
bool bus_set_way(const char *way);

// Settles the way, which may wait for the kernel's driver (early in a boot),
// where the run has not yet done so. bus_transaction_begin calls it before
// it takes the bus lock, so that no other run waits behind the wait.
void bus_way_settle();

// Ok: ready; Failed: no way to the target. Standard output gets nothing;
// standard error gets the cause once a run.
Status bus_begin(const BusProfile &profile);

// bus_lock_acquire and bus_begin for `profile`. Ok: ready; Failed: no lock,
// or no peripheral window (told to the failure sink, bus/failure_lines.h, as
// TransferFailure::Init). The lock may be held either way: release it.
Status bus_transaction_begin(const BusProfile &profile);

// One transfer to the target of the last bus_begin, the way the run goes.
// Ok: every byte sent and acknowledged; Failed: failed (silent).
Status bus_write(const uint8_t *bytes, int length);
// Ok: all bytes received into `buffer`; Failed: failed (silent).
Status bus_read(uint8_t *buffer, int length);
// Why the last transfer that failed failed, for the caller's message: on
// BSC1 the controller's "NACK", "clock-stretch timeout" or "stall", through
// the adapter its errno: "Remote I/O error (EREMOTEIO) from /dev/i2c-1".
const char *bus_failure_text();
// The errno of the last failed transfer through the adapter; 0 on BSC1.
int bus_failure_errno();

// Whether a kernel driver has claimed `address` (the kernel's adapter
// answers I2C_SLAVE with EBUSY). Always false on BSC1, where the kernel is
// not asked.
bool bus_address_claimed(int address);
// The same, without saying so on standard error: for a caller that reports
// a kernel driver in its own way.
bool bus_kernel_drives(int address);
