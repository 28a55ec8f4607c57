// BSC1's registers as software reads and writes them; each access first
// brings the transfer on the wire (sim/bsc_wire.cpp) up to its time.
#include "sim/bsc.h"

void Bsc::set_registers(const BscRegisters &r) {
  c = r.c & ~(C_ST | C_CLEAR);
  div = r.div & 0xFFFF;
  del = r.del;
  clkt = r.clkt & 0xFFFF;
  a = r.a & 0x7F;
}

uint32_t Bsc::read(uint32_t offset, int64_t now_ns) {
  access_ns = now_ns;
  advance(now_ns);
  switch (offset) {
    case SIM_BSC_C: return c;
    case SIM_BSC_S: {
      uint32_t s = latched | (active ? S_TA : 0);
      size_t n = fifo.size();
      if (n < BSC_FIFO_SIZE) s |= S_TXD;
      if (n > 0) s |= S_RXD;
      if (n == 0) s |= S_TXE;
      if (n == BSC_FIFO_SIZE) s |= S_RXF;
      if (active && !reading && n < BSC_FIFO_SIZE) s |= S_TXW;
      if (active && reading && n >= 12) s |= S_RXR;
      return s;
    }
    case SIM_BSC_DLEN: return active ? remaining : dlen;
    case SIM_BSC_A: return a;
    case SIM_BSC_FIFO: {
      // An empty FIFO gives no valid data: 0 here.
      if (fifo.empty()) return 0;
      uint8_t b = fifo.front();
      fifo.pop_front();
      if (active && reading && waiting) {
        waiting = false;
        if (cursor_ns < now_ns) cursor_ns = now_ns;
        advance(now_ns);
      }
      return b;
    }
    case SIM_BSC_DIV: return div;
    case SIM_BSC_DEL: return del;
    case SIM_BSC_CLKT: return clkt;
    default: return 0;
  }
}

void Bsc::write(uint32_t offset, uint32_t value, int64_t now_ns) {
  access_ns = now_ns;
  advance(now_ns);
  switch (offset) {
    case SIM_BSC_C:
      // ST and CLEAR are one-shot and read back as 0; CLEAR acts first.
      c = value & ~(C_ST | C_CLEAR);
      if (value & C_CLEAR) {
        fifo.clear();
        if (active) abort();
      }
      if ((value & C_ST) && (value & C_I2CEN) && !active) start(now_ns);
      break;
    case SIM_BSC_S: latched &= ~(value & (S_DONE | S_ERR | S_CLKT)); break;
    case SIM_BSC_DLEN: dlen = value & 0xFFFF; break;
    case SIM_BSC_A: a = value & 0x7F; break;
    case SIM_BSC_FIFO:
      if (fifo.size() < BSC_FIFO_SIZE) fifo.push_back(uint8_t(value));  // a full FIFO drops it
      if (active && !reading && waiting) {
        waiting = false;
        if (cursor_ns < now_ns) cursor_ns = now_ns;
        advance(now_ns);
      }
      break;
    case SIM_BSC_DIV: div = value & 0xFFFF; break;
    case SIM_BSC_DEL: del = value; break;
    case SIM_BSC_CLKT: clkt = value & 0xFFFF; break;
    default: break;
  }
}

