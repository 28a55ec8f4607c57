// BSC1, the SoC's I2C controller on the header's pins, driven by tarnlet
// itself through /dev/mem (bus/peripheral_window.h) as a way to the bus.
// Its opening maps the peripherals afresh, routes GPIO 2/3 to BSC1 and
// programs A, DIV, DEL and CLKT; each transfer enables and starts the
// controller and polls its status to the end. The kernel is never asked:
// no address is claimed on this way.
#pragma once

#include "bus/bus_way.h"

extern const BusWay BSC_WAY;

// Says why BSC1 cannot be had where the kernel refuses to map its registers
// (BeginFault::MapRefused) and the run takes no other way.
void bsc_say_refused();
