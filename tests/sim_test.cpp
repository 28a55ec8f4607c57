// The simulated Pi itself: the world file (defaults, validation, atomic
// save), its clocks, its private lock names, and the BSC1 model's wire time
// and status bits.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // readdir of a 32-bit build on a 64-bit file system
#endif

#include "board/registers.h"
#include "sim/bsc.h"
#include "sim/sim.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>

namespace {

// A folder that cannot be opened gives an empty set, so a comparison with the expected names fails
// instead of passing unnoticed.
std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// What a run leaves in its folder besides the world: the harness's captures.
const std::set<std::string> WORLD_AND_CAPTURES = {"world.json", "world.json.stdout",
                                                  "world.json.stderr"};

// Each text goes to disk as it stands, and the run has to stop before the tool starts: exit 2, one
// line on stderr naming the path and the offending key, nothing on stdout. Comparing the file byte
// for byte afterwards shows that a refused world is not written back, not even reformatted.
TEST(SimWorld, a_malformed_world_is_refused_with_exit_2_and_left_as_it_was) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // Every value here is a valid byte, so the count of 73 is the sole reason to refuse this world.
  const std::string regs73 = json{{"boards", {{{"registers", std::vector<int>(73, 0)}}}}}.dump();
  // Many numeric cases sit one step past the limit: 4294967296 is 2^32, 128 is one above a 7-bit
  // address, 256 one above a byte, 1000000 one above the last microsecond of a second. Where a
  // list is at fault, a valid first entry (2113929216 is 0x7e000000) makes the message prove its
  // index.
  const std::vector<Case> cases = {
      {"{bad", "is not valid JSON"},
      {"", "is not valid JSON"},
      {"[]", "the world must be a JSON object"},
      {R"({"root": 1})", "root must be true or false"},
      {R"({"clock": {"unix_us": 1.5}})", "clock.unix_us must be an integer"},
      {R"({"clock": {"tz": 5}})", "clock.tz must be a string"},
      {R"({"soc_ranges": [2113929216, 4294967296]})", "soc_ranges[1] is out of range 0 to 4294967295"},
      {R"({"lock": {"count": -1}})", "lock.count is out of range 0 to 2147483647"},
      {R"({"lock": {"kept": 1}})", "lock.kept must be true or false"},
      {R"({"lock": {"group": -1}})", "lock.group is out of range 0 to 2147483647"},
      {R"({"kernel": {"bsc1_status": 1}})", "kernel.bsc1_status must be a string"},
      {R"({"kernel": {"probe_us": "soon"}})", "kernel.probe_us must be an integer"},
      {R"({"boards": {}})", "boards must be an array"},
      {R"({"boards": [{"address": 128}]})", "boards[0].address is out of range 0 to 127"},
      {R"({"boards": [{"mode": "app"}]})", R"(boards[0].mode must be "application" or "bootloader")"},
      {R"({"boards": [{"registers": [0, 256]}]})", "boards[0].registers[1] is out of range 0 to 255"},
      {regs73, "boards[0].registers has 73 entries, at most 72 allowed"},
      {R"({"boards": [{"pages": {"ABCDEF": "00"}}]})",
       R"(boards[0].pages["ABCDEF"] key must be six lowercase hex digits)"},
      {R"({"rtc": {"phase_us": 1000000}})", "rtc.phase_us is out of range 0 to 999999"},
      {R"({"shell_exit": "0"})", "shell_exit must be an integer"},
      {R"({"faults": [{"addr": 0, "dir": "read", "effect": "boom"}]})",
       R"(faults[0].effect must be "nack", "clkt" or "stall")"},
      {R"({"faults": [{"dir": "read", "effect": "nack"}]})", "faults[0].addr is missing"},
      {R"({"trace": {}})", "trace must be an array"},
  };
  for (const Case &c : cases) {
    // A new folder for each case keeps the listing below free of files from earlier cases.
    std::string dir = make_temp_dir();
    std::string path = dir + "/world.json";
    write_file(path, c.text);
    SimRun r = run_sim_file(path, {"-board_info"});
    EXPECT_EQ(r.exit_code, 2) << c.text;
    EXPECT_EQ(r.err, "tarnlet-sim: " + path + ": " + c.reason + "\n") << c.text;
    EXPECT_EQ(r.out, "") << c.text;  // the tool did not run
    EXPECT_EQ(read_file(path), c.text);
    EXPECT_EQ(files_in(dir), WORLD_AND_CAPTURES) << c.text;
  }
}

TEST(SimWorld, a_run_without_a_world_is_a_usage_error) {
  std::string dir = make_temp_dir();
  // The first element spells out its type because the loop's element type is deduced from it; a
  // bare braced list would not do.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--realtime"}}) {
    SimRun r = run_sim_raw(args, dir + "/world.json");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "usage: tarnlet-sim [--realtime] WORLD [OPTION ...]\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(SimWorld, help_prints_the_usage_and_a_world_that_begins_with_a_dash_is_refused) {
  const std::string usage = "usage: tarnlet-sim [--realtime] WORLD [OPTION ...]\n";
  std::string dir = make_temp_dir();
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"--realtime", "--help"}}) {
    SimRun r = run_sim_raw(args, dir + "/world.json");
    EXPECT_EQ(r.exit_code, 0);
    // Help may go on after the usage line, so just the start of the output is compared. Asked-for
    // help goes to stdout with exit 0, while the usage error goes to stderr with exit 2.
    EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The world forgotten: the tool's option is no world file's name. The
  // simulator runs in this test's folder, where the file would appear.
  for (std::vector<std::string> args : {std::vector<std::string>{"-status"}, {"--realtime", "-status"},
                                        {"--status", "-board_info"}, {"-"}}) {
    SimRun r = run_sim_raw(args, dir + "/world.json");
    EXPECT_EQ(r.exit_code, 2) << args.back();
    EXPECT_EQ(r.err, usage);
    EXPECT_EQ(r.out, "");
    // Picks the argument standing where WORLD belongs: index 1 after a leading --realtime,
    // otherwise index 0. For {"--realtime", "-status"} that is "-status"; for {"--status",
    // "-board_info"} it is "--status".
    const std::string &world = args[args.size() > 1 && args[0] == "--realtime" ? 1 : 0];
    EXPECT_NE(access(world.c_str(), F_OK), 0) << world << " was created";
    // The first two cases share the name "-status", so a file wrongly created by one would make
    // the next fail as well if it stayed.
    unlink(world.c_str());
  }
}

TEST(SimWorld, a_missing_world_is_created_from_the_default_pi) {
  std::string dir = make_temp_dir();
  SimRun r = run_sim_file(dir + "/world.json", {"-board_info"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "F/W Rev \t2.3\nS/W Rev \t2.3\nBTLDR Rev \t1.1\nPCB Rev \t2.1\n"
            "PCBA \t\t3\nPCODE \t\t260\ni2c Address \t0\n");
  // The reference is const, and indexing a const json with a key it lacks is undefined. The object
  // check therefore has to come before the lookups.
  const json &w = r.world;
  ASSERT_TRUE(w.is_object());
  EXPECT_EQ(w["clock"]["tz"], "UTC0");
  EXPECT_EQ(w["root"], true);
  EXPECT_EQ(w["soc_ranges"], json::array({0x7e000000, 0x3f000000, 0x01000000}));
  EXPECT_EQ(w["dev_mem"], true);
  EXPECT_EQ(w["lock"]["count"], 1);
  // Stops the test here if the count is wrong, since the next lines index the first board.
  ASSERT_EQ(w["boards"].size(), 1u);
  EXPECT_EQ(w["boards"][0]["address"], 0);
  EXPECT_EQ(w["boards"][0]["mode"], "application");
  EXPECT_EQ(w["boards"][0]["registers"].size(), 72u);
  EXPECT_EQ(w["rtc"]["present"], true);
  EXPECT_EQ(w["rtc"]["registers"].size(), 32u);
  EXPECT_EQ(w["rtc"]["sram"].size(), 64u);
  EXPECT_EQ(w["shell_exit"], 0);
  EXPECT_EQ(w["faults"], json::array());
  EXPECT_FALSE(w.contains("trace"));  // recorded only when asked for
  EXPECT_EQ(files_in(dir), WORLD_AND_CAPTURES);
}

TEST(SimWorld, the_world_is_saved_whole_also_when_the_command_fails) {
  json world = traced_world();
  world["boards"] = json::array();  // nothing answers
  world["note"] = "kept";           // keys the simulator does not know survive
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_TRUE(r.world.is_object());
  EXPECT_EQ(r.world["note"], "kept");
  // The failed attempts are in the trace too, so the run recorded its transfers although the
  // command returned 1.
  EXPECT_FALSE(transfers(r).empty());
  std::string dir = r.world_path.substr(0, r.world_path.rfind('/'));
  EXPECT_EQ(files_in(dir), WORLD_AND_CAPTURES);  // no temporary file left behind
}

// Virtual time moves only when the tool sleeps; every trace entry carries
// the world's clock of its moment.
TEST(SimWorld, virtual_time_advances_by_the_sleeps_alone) {
  json world = traced_world();
  // Midnight UTC on 1 January 2026 plus 123456 microseconds; the odd fraction would reveal a clock
  // that is cut to whole seconds when saved.
  world["clock"] = {{"unix_us", 1767225600123456}};
  SimRun r = run_sim(world, {"-board_info"});
  EXPECT_EQ(r.exit_code, 0);
  long long slept = 0;
  for (long long us : sleeps(r)) slept += us;
  // Equality, not a lower bound: any time added for a transfer or for the run itself would break
  // it.
  EXPECT_EQ(r.world["clock"]["unix_us"].get<long long>(), 1767225600123456 + slept);
  long long last = 1767225600123456;
  // Entries may share a moment, as virtual time stands still between sleeps, but none may lie
  // before its predecessor.
  for (const json &e : trace_entries(r)) {
    EXPECT_GE(e["t_us"].get<long long>(), last) << e.dump();
    last = e["t_us"].get<long long>();
  }

  SimRun real = run_sim(world, {"-board_info"}, true);
  EXPECT_EQ(real.exit_code, 0);
  // With the real-time flag the work between the sleeps takes time as well, so the sum of the
  // virtual run's sleeps is just a lower bound.
  EXPECT_GE(real.world["clock"]["unix_us"].get<long long>(), 1767225600123456 + slept);
}

TEST(SimWorld, each_world_has_its_own_lock_names) {
  // Both worlds have the same file name in different folders, so the names must depend on the
  // folder too.
  std::string a = make_temp_dir(), b = make_temp_dir();
  SimNames na = sim_names(a + "/world.json");
  SimNames nb = sim_names(b + "/world.json");
  EXPECT_NE(na.semaphore, nb.semaphore);
  EXPECT_NE(na.lock_file, nb.lock_file);
  // The same file under another spelling of its path shares them.
  SimNames again = sim_names(a + "/./world.json");
  EXPECT_EQ(again.semaphore, na.semaphore);
  EXPECT_EQ(again.lock_file, na.lock_file);
  // A search anchored at position 0 is a prefix test. The leading slash is the form POSIX asks of
  // a portable semaphore name.
  EXPECT_EQ(na.semaphore.rfind("/tarnlet-sim-", 0), 0u);
}

// ---- the BSC1 model ---------------------------------------------------------

constexpr uint32_t PINS_AT_ALT0 = 4u << 6 | 4u << 9;  // GPIO 2 and 3
// One cycle lasts 4 ns, so a clock period is 5000 ns and the bus runs at 200 kHz.
constexpr int64_t PERIOD_NS = 1250 * 4;               // DIV 1250 at 250 MHz

// A controller wired to one board, with no process or clock around it: the test passes the time in
// nanoseconds to each register access. The bus and the controller keep pointers to the other
// members, so a bench must stay where it was built and not be copied or moved. Because the
// pointers lead to the vectors themselves, a test can still add faults after construction.
struct BscBench {
  std::vector<Board> boards = std::vector<Board>(1);
  Rtc rtc;
  std::vector<Fault> faults;
  SimBus bus;
  Bsc bsc;
  uint32_t gpfsel0 = PINS_AT_ALT0;

  BscBench() {
    // The registers are filled before begin(), the same order that board_after uses.
    board_default_registers(boards[0].regs, 0);
    boards[0].begin();
    // Without the RTC the board at address 0 is the one device on the bus, so a transfer to 0x33
    // finds nobody to acknowledge it.
    rtc.present = false;
    bus.boards = &boards;
    bus.rtc = &rtc;
    bus.faults = &faults;
    bsc.bus = &bus;
    bsc.gpfsel0 = &gpfsel0;
  }
  // A write of `bytes` to `addr`, the FIFO filled before ST, at time 0.
  void start_write(int addr, std::vector<uint8_t> bytes) {
    bsc.write(SIM_BSC_A, uint32_t(addr), 0);
    bsc.write(SIM_BSC_DIV, 1250, 0);
    // This limit of 10 clock periods is the 10 in the end time of the stretched-clock case.
    bsc.write(SIM_BSC_CLKT, 10, 0);
    bsc.write(SIM_BSC_DLEN, uint32_t(bytes.size()), 0);
    for (uint8_t b : bytes) bsc.write(SIM_BSC_FIFO, b, 0);
    // The start comes last, when address, divider, length and data are in place. It happens at
    // time 0, so end times in the tests count from zero. DEL is not touched here, which lets a
    // test set it beforehand.
    bsc.write(SIM_BSC_C, C_I2CEN | C_ST, 0);
  }
};

TEST(SimBsc, transfers_end_with_the_status_bits_of_the_real_controller) {
  struct Case {
    const char *what;
    int addr;
    bool clkt_fault;
    int64_t end_periods;  // start, the bytes at 9 periods each, stop
    uint32_t status;
    uint32_t dlen;
  };
  // The status words add up from DONE 0x002, TXD 0x010, RXD 0x020, TXE 0x040, ERR 0x100 and CLKT
  // 0x200. The stretched case is 0x200 + 0x020 + 0x010 + 0x002 = 0x232, without TXE because two
  // bytes remain. The refused address shows TXE although DLEN still says 2. The three end times
  // are 29, 11 and 21 periods, or 145000, 55000 and 105000 ns.
  const std::vector<Case> cases = {
      // start + address + 2 bytes + stop; DONE, TXD and TXE.
      {"acknowledged write", 0, false, 1 + 9 + 18 + 1, 0x52, 0},
      // The stop follows the address at once: the 0x152 measured on a Pi.
      {"address not acknowledged", 0x33, false, 1 + 9 + 1, 0x152, 2},
      // CLKT periods of stretching after the address, then the stop; the
      // bytes stay in the FIFO.
      {"clock stretched too long", 0, true, 1 + 9 + 10 + 1, 0x232, 2},
  };
  for (const Case &c : cases) {
    BscBench t;
    if (c.clkt_fault) t.faults.push_back(Fault{0, false, false, {}, 1, 1, Outcome::Clkt});
    t.start_write(c.addr, {REG_FAN, 0x02});
    int64_t end_ns = c.end_periods * PERIOD_NS;
    // One nanosecond before the end the transfer must still be active and not done; together with
    // the next check this pins the end to the exact nanosecond.
    EXPECT_EQ(t.bsc.read(SIM_BSC_S, end_ns - 1) & (S_TA | S_DONE), S_TA) << c.what;
    EXPECT_EQ(t.bsc.read(SIM_BSC_S, end_ns), c.status) << c.what;
    EXPECT_EQ(t.bsc.read(SIM_BSC_DLEN, end_ns), c.dlen) << c.what;
    EXPECT_EQ(t.bsc.read(SIM_BSC_C, end_ns), C_I2CEN) << c.what;  // ST is one-shot
    // DONE, ERR and CLKT are cleared by writing 1 to them.
    t.bsc.write(SIM_BSC_S, S_CLKT | S_ERR | S_DONE, end_ns);
    EXPECT_EQ(t.bsc.read(SIM_BSC_S, end_ns) & (S_CLKT | S_ERR | S_DONE), 0u) << c.what;
  }
}

TEST(SimBsc, a_data_delay_at_half_the_divider_garbles_the_transfer_into_a_nack) {
  struct Case {
    uint32_t del;
    uint32_t status;
  };
  // The upper 16 bits are FEDL and the lower 16 REDL, each compared with half the divider, 1250 /
  // 2 = 625. In 0x009c0271 the lower half is 0x271 = 625 and fails; in 0x0270026F the halves are
  // 624 and 623 and pass.
  const std::vector<Case> cases = {
      {0x00300030, 0x52},   // the reset value: acknowledged
      {0x004E0138, 0x52},   // DIV/16 and DIV/4
      {0x009c0271, 0x152},  // REDL 625 = DIV/2: the kernel's leftover
      {0x02710030, 0x152},  // FEDL 625
      {0x0270026F, 0x52},   // both just below
  };
  for (const Case &c : cases) {
    BscBench t;
    t.bsc.write(SIM_BSC_DEL, c.del, 0);
    t.start_write(0, {REG_PARAM_LO, 0x02});
    // Later than the 29 periods a two-byte write takes, so both outcomes have settled by then.
    int64_t end_ns = 40 * PERIOD_NS;
    EXPECT_EQ(t.bsc.read(SIM_BSC_S, end_ns), c.status) << std::hex << c.del;
    // A garbled transfer must also leave the register at its default of 0, not merely report the
    // error.
    EXPECT_EQ(t.boards[0].regs[REG_PARAM_LO], c.status == 0x52 ? 0x02 : 0) << std::hex << c.del;
  }
}

TEST(SimBsc, a_pointer_write_then_a_read_fills_the_fifo_from_the_board) {
  BscBench t;
  t.start_write(0, {APP_READ_PREFIX, REG_SIGNATURE});
  // The two-byte pointer write ends after 1 + 9 + 18 + 1 = 29 periods.
  int64_t now = 29 * PERIOD_NS;
  EXPECT_EQ(t.bsc.read(SIM_BSC_S, now), 0x52u);
  // The address and divider from the first transfer still stand; the read needs just a new length
  // and a start with the read bit.
  t.bsc.write(SIM_BSC_DLEN, 3, now);
  t.bsc.write(SIM_BSC_C, C_I2CEN | C_ST | C_READ, now);
  now += (1 + 9 + 27 + 1) * PERIOD_NS;
  // Three bytes in the FIFO: RXD and TXD, not TXE.
  EXPECT_EQ(t.bsc.read(SIM_BSC_S, now), 0x32u);
  std::vector<uint32_t> got;
  for (int i = 0; i < 3; i++) got.push_back(t.bsc.read(SIM_BSC_FIFO, now));
  EXPECT_EQ(got, (std::vector<uint32_t>{APP_SIGNATURE, APP_SIGNATURE ^ 0xFF, 0x11}));
  // Taking the last byte out clears RXD and brings TXE back, so the status returns to 0x52.
  EXPECT_EQ(t.bsc.read(SIM_BSC_S, now), 0x52u);
}

TEST(SimBsc, a_stalled_transfer_never_ends_and_clear_aborts_it) {
  BscBench t;
  t.faults.push_back(Fault{0, false, false, {}, 1, 1, Outcome::Stall});
  t.start_write(0, {REG_FAN, 0x02});
  // A million periods of 5000 ns are five seconds, far past any timeout that the clock-stretch
  // limit of 10 periods would give.
  int64_t later = 1000000 * PERIOD_NS;
  EXPECT_EQ(t.bsc.read(SIM_BSC_S, later) & (S_TA | S_DONE | S_ERR | S_CLKT), S_TA);
  t.bsc.write(SIM_BSC_C, C_I2CEN | C_CLEAR, later);
  // Neither active nor done: the transfer was dropped, not completed.
  EXPECT_EQ(t.bsc.read(SIM_BSC_S, later) & (S_TA | S_DONE), 0u);
  EXPECT_EQ(t.boards[0].regs[REG_FAN], FAN_50);  // nothing landed
}

}  // namespace

// ---- the board model ---------------------------------------------------------

namespace {

// A board at address 0 whose error flags are set, after `writes`.
Board board_after(const std::vector<std::vector<uint8_t>> &writes) {
  Board b;
  board_default_registers(b.regs, 0);
  // Set by hand so that a command clearing the errors has something visible to clear.
  b.regs[REG_ERROR_FLAGS] = ERROR_FLASH | ERROR_ADC;
  b.begin();
  for (const auto &w : writes) b.write(w);
  return b;
}

}  // namespace

// Clearing the error flags is the probe: they drop to 0 if the command ran and keep both bits if
// it did not.
TEST(SimBoard, a_command_runs_only_behind_both_guard_bytes_in_order) {
  struct Case {
    const char *what;
    std::vector<std::vector<uint8_t>> writes;
    bool runs;
  };
  const std::vector<uint8_t> code = {REG_COMMAND, CMD_CLEAR_ERRORS};
  const std::vector<uint8_t> g1 = {REG_GUARD_1, BOARD_GUARD_1}, g2 = {REG_GUARD_2, BOARD_GUARD_2};
  // In the last case the second code puts the sequence back to its first step, so the guards after
  // it complete the command. If it merely cancelled the sequence, those guards would equal the "no
  // code" case and nothing would run. A read pointer breaks the sequence just as a register write
  // does.
  const std::vector<Case> cases = {
      {"code, guard 1, guard 2", {code, g1, g2}, true},
      {"no code", {g1, g2}, false},
      {"guards swapped", {code, g2, g1}, false},
      {"wrong first guard", {code, {REG_GUARD_1, BOARD_GUARD_2}, g2}, false},
      {"wrong second guard", {code, g1, {REG_GUARD_2, BOARD_GUARD_1}}, false},
      {"a read pointer in between", {code, g1, {APP_READ_PREFIX, 0}, g2}, false},
      {"another register in between", {code, g1, {REG_PARAM_LO, 0}, g2}, false},
      {"the code again restarts the sequence", {code, g1, code, g1, g2}, true},
  };
  for (const Case &c : cases) {
    Board b = board_after(c.writes);
    EXPECT_EQ(b.regs[REG_ERROR_FLAGS], c.runs ? 0 : ERROR_FLASH | ERROR_ADC) << c.what;
  }
}

TEST(SimBoard, writes_land_only_in_the_registers_the_firmware_takes) {
  // FAN_100 differs from the default FAN_50, so a fan write that landed would show.
  Board b = board_after({{REG_ERROR_FLAGS, 0}, {REG_FAN, FAN_100}, {REG_PARAM_LO, 0x21}, {REG_PARAM_HI, 0x07}});
  EXPECT_EQ(b.regs[REG_ERROR_FLAGS], ERROR_FLASH | ERROR_ADC);
  EXPECT_EQ(b.regs[REG_FAN], FAN_50);
  EXPECT_EQ(b.regs[REG_PARAM_LO], 0x21);
  EXPECT_EQ(b.regs[REG_PARAM_HI], 0x07);
}

TEST(SimBoard, commands_take_their_parameter_from_the_parameter_registers) {
  auto command = [](uint8_t code) {
    return std::vector<std::vector<uint8_t>>{
        {REG_COMMAND, code}, {REG_GUARD_1, BOARD_GUARD_1}, {REG_GUARD_2, BOARD_GUARD_2}};
  };
  // Joins two lists of writes in order. Parameters have to go before the command, because a
  // parameter write between the code and the guards would break the sequence.
  auto with = [](std::vector<std::vector<uint8_t>> a, const std::vector<std::vector<uint8_t>> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Board moved = board_after(with({{REG_PARAM_LO, 0x21}}, command(CMD_SET_ADDRESS)));
  EXPECT_EQ(moved.address, 0x21);
  EXPECT_EQ(moved.regs[REG_I2C_ADDR], 0x21);

  // Two full commands in a row: the first stores the 60 as the delay, the second requests the
  // sleep, and the pending action must carry that stored delay.
  Board sleeping = board_after(with(with({{REG_PARAM_LO, 60}}, command(CMD_SET_DELAY)), command(CMD_SLEEP)));
  EXPECT_EQ(sleeping.pending, (json{{"action", "sleep"}, {"delay_s", 60}}));

  // The low byte comes first: 0x74 and 0x01 make 0x0174 = 372.
  Board charging = board_after(with({{REG_PARAM_LO, 0x74}, {REG_PARAM_HI, 0x01}}, command(CMD_SET_CHARGE_VOLTAGE)));
  EXPECT_EQ(charging.regs[REG_CHARGE_VOLTAGE], 0x74);
  EXPECT_EQ(charging.regs[REG_CHARGE_VOLTAGE + 1], 0x01);

  Board booting = board_after(command(CMD_ENTER_BOOTLOADER));
  EXPECT_TRUE(booting.bootloader);
  // After the switch the pointer write uses the bootloader's own prefix. Reading from register 0
  // then gives its signature and the complement in the first two bytes, and the ordinary registers
  // from 2 on.
  booting.write({BOOTLOADER_READ_PREFIX, 0});
  EXPECT_EQ(booting.read(5), (std::vector<uint8_t>{BOOTLOADER_SIGNATURE, BOOTLOADER_SIGNATURE ^ 0xFF,
                                                   booting.regs[2], booting.regs[3], booting.regs[4]}));
}
