// -fw_update: the firmware file, the bootloader hand-over, the write and
// verify phases, the restart.
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using Writes = std::vector<std::vector<int>>;

const std::string ADVICE =
    "Please use the -i2c_find command to locate the device or the firmware recovery procedure "
    "described in the user manual\n";
const std::string CLOSING = "Error : Failed to Update firmware\n" + ADVICE;

// Record k of a test firmware: header 0x10, k, 0x20, then a page whose bytes
// differ from those of every other record.
std::vector<int> record(int k) {
  std::vector<int> r = {0x10, k, 0x20};
  for (int i = 0; i < 64; i++) r.push_back((k * 17 + i * 3 + 1) & 0xFF);
  return r;
}

std::string page_key(int k) {
  char key[7];
  snprintf(key, sizeof key, "10%02x20", k);
  return key;
}

std::string page_hex(const std::vector<int> &rec) {
  std::string hex;
  char b[3];
  for (size_t i = 3; i < rec.size(); i++) {
    snprintf(b, sizeof b, "%02x", rec[i]);
    hex += b;
  }
  return hex;
}

json pages_of(int records) {
  json pages = json::object();
  for (int k = 0; k < records; k++) pages[page_key(k)] = page_hex(record(k));
  return pages;
}

// A file of `records` records and `extra` more bytes, in a fresh directory.
std::string firmware_file(int records, int extra = 0) {
  std::string bytes;
  for (int k = 0; k < records; k++)
    for (int b : record(k)) bytes.push_back(char(b));
  bytes.append(size_t(extra), '\xEE');
  std::string path = make_temp_dir() + "/fw.bin";
  write_file(path, bytes);
  return path;
}

std::string figures(const std::string &title, const std::vector<int> &after_each_record) {
  std::string s = title + " \t   0%";
  char f[16];
  for (int v : after_each_record) {
    snprintf(f, sizeof f, "\b\b\b\b%3d%%", v);
    s += f;
  }
  return s;
}

const std::vector<int> TENTHS = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};

std::string success_output(const std::vector<int> &per_phase, const std::string &rev) {
  return "Starting F/W Update.\n" + figures("Writing", per_phase) + "\n" +
         figures("Verifying", per_phase) +
         "\nFirmware update complete.\n\nConnecting to device...\nFound device, f/w rev = " + rev +
         "\n";
}

Writes page_write(const std::vector<int> &rec) {
  Writes w = {{6, rec[1]}, {7, rec[2]}, {9, rec[0]}};
  for (int i = 0; i < 64; i++) w.push_back({10 + i, rec[3 + i]});
  w.push_back({8, 0xA2});
  return w;
}

Writes page_read_back(const std::vector<int> &rec) {
  return {{6, rec[1]}, {7, rec[2]}, {9, rec[0]}, {8, 0xA1}, {0x05, 10}};
}

void append(Writes *to, const Writes &more) { to->insert(to->end(), more.begin(), more.end()); }

const Writes ENTER_BOOTLOADER = {{0x40, 0}, {71, 9}, {65, 0xA5}, {66, 0x5A}};

// The pauses the update itself asks for, without those of every transaction.
std::vector<long long> update_pauses(const SimRun &r) {
  std::vector<long long> s;
  for (long long us : sleeps(r))
    if (us > 1000) s.push_back(us);
  return s;
}

size_t count(const Writes &w, const std::vector<int> &bytes) {
  return size_t(std::count(w.begin(), w.end(), bytes));
}

// A board whose application comes back from an update as revision 2.3.
json updatable_board(int address = 0, const std::string &mode = "application") {
  json board = board_at(address, mode);
  board["fw_rev_after_update"] = 0x23;
  return board;
}

json world_with_board(const json &board = updatable_board()) {
  json world = traced_world();
  world["boards"] = json::array({board});
  return world;
}

TEST(FirmwareUpdate, a_670_byte_file_is_written_verified_and_started_with_figures_10_to_100) {
  SimRun r = run_sim(world_with_board(), {"-fw_update", firmware_file(10)});
  EXPECT_EQ(r.out, success_output(TENTHS, "2.3"));
  EXPECT_EQ(r.exit_code, 0);

  Writes expected = ENTER_BOOTLOADER;
  expected.push_back({0x05, 0});
  for (int k = 0; k < 10; k++) append(&expected, page_write(record(k)));
  for (int k = 0; k < 10; k++) append(&expected, page_read_back(record(k)));
  append(&expected, {{8, 0xA3}, {0x40, 7}});
  EXPECT_EQ(writes_to(r, 0), expected);

  std::vector<long long> pauses = {100000};
  pauses.insert(pauses.end(), 20, 10000);
  pauses.push_back(3000000);
  EXPECT_EQ(update_pauses(r), pauses);

  EXPECT_EQ(r.world["boards"][0]["pages"], pages_of(10));
  EXPECT_EQ(r.world["boards"][0]["mode"], "application");
}

TEST(FirmwareUpdate, a_trailing_piece_is_neither_written_nor_verified_and_the_last_figure_is_98) {
  SimRun r = run_sim(world_with_board(), {"-fw_update", firmware_file(10, 10)});
  const std::vector<int> of_680 = {9, 19, 29, 39, 49, 59, 68, 78, 88, 98};
  EXPECT_EQ(r.out, success_output(of_680, "2.3"));
  EXPECT_EQ(r.exit_code, 0);
  Writes w = writes_to(r, 0);
  EXPECT_EQ(count(w, {8, 0xA2}), 10u);
  EXPECT_EQ(count(w, {8, 0xA1}), 10u);
  EXPECT_EQ(r.world["boards"][0]["pages"], pages_of(10));
}

TEST(FirmwareUpdate, a_board_already_in_its_bootloader_gets_no_enter_command_and_no_100ms_wait) {
  SimRun r = run_sim(world_with_board(updatable_board(0x20, "bootloader")), {"-i2c_addr", "20", "-fw_update", firmware_file(1)});
  EXPECT_EQ(r.out, success_output({100}, "2.3"));
  EXPECT_EQ(r.exit_code, 0);
  Writes expected = {{0x40, 0}, {0x05, 0}, {0x05, 0}};
  append(&expected, page_write(record(0)));
  append(&expected, page_read_back(record(0)));
  append(&expected, {{8, 0xA3}, {0x40, 7}});
  EXPECT_EQ(writes_to(r, 0x20), expected);
  EXPECT_EQ(update_pauses(r), (std::vector<long long>{10000, 10000, 3000000}));
  EXPECT_EQ(r.world["boards"][0]["pages"], pages_of(1));
  EXPECT_EQ(r.world["boards"][0]["mode"], "application");
}

TEST(FirmwareUpdate, a_difference_in_byte_63_of_the_fifth_page_stops_after_four_verified_pages) {
  json board = updatable_board();
  board["corrupt_page_writes"] = json::array({{{"nth", 5}, {"byte", 63}}});
  SimRun r = run_sim(world_with_board(board), {"-fw_update", firmware_file(10)});
  EXPECT_EQ(r.out, "Starting F/W Update.\n" + figures("Writing", TENTHS) + "\n" +
                       figures("Verifying", {10, 20, 30, 40}) + "ERR: Verification failed.\n" +
                       CLOSING);
  EXPECT_EQ(r.exit_code, 1);
  Writes w = writes_to(r, 0);
  EXPECT_EQ(count(w, {0x05, 10}), 5u);
  EXPECT_EQ(count(w, {8, 0xA3}), 0u);
  EXPECT_EQ(w.back(), (std::vector<int>{0x05, 10}));

  json pages = pages_of(10);
  std::string &fifth = pages[page_key(4)].get_ref<std::string &>();
  char last[3];
  snprintf(last, sizeof last, "%02x", record(4)[3 + 63] ^ 1);
  fifth.replace(126, 2, last);
  EXPECT_EQ(r.world["boards"][0]["pages"], pages);
  EXPECT_EQ(r.world["boards"][0]["mode"], "bootloader");
}

TEST(FirmwareUpdate, a_failed_write_still_issues_all_68_writes_and_a_second_run_then_completes) {
  json world = world_with_board();
  world["faults"] =
      json::array({{{"addr", 0}, {"dir", "write"}, {"prefix", {6}}, {"effect", "nack"}}});
  std::string fw = firmware_file(2);
  SimRun r = run_sim(world, {"-fw_update", fw});
  EXPECT_EQ(r.out, "Starting F/W Update.\nWriting \t   0%Error: I2C write error 1\n"
                   "ERR: i2c access problem\n" + CLOSING);
  EXPECT_EQ(r.exit_code, 1);
  Writes expected = ENTER_BOOTLOADER;
  expected.push_back({0x05, 0});
  append(&expected, page_write(record(0)));
  EXPECT_EQ(writes_to(r, 0), expected);
  auto writes = trace_entries(r, "write");
  EXPECT_EQ(writes[writes.size() - 68]["result"], "nack");
  EXPECT_EQ(writes.back()["result"], "ok");
  ASSERT_EQ(r.world["boards"][0]["mode"], "bootloader");

  json again = r.world;
  again["faults"] = json::array();
  again["trace"] = json::array();
  write_file(r.world_path, again.dump());
  SimRun second = run_sim_file(r.world_path, {"-fw_update", fw});
  EXPECT_EQ(second.out, success_output({50, 100}, "2.3"));
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(count(writes_to(second, 0), {71, 9}), 0u);
  EXPECT_EQ(second.world["boards"][0]["pages"], pages_of(2));
  EXPECT_EQ(second.world["boards"][0]["mode"], "application");
}

TEST(FirmwareUpdate, each_failure_prints_its_line_before_the_closing_lines) {
  const std::string written = figures("Writing", {100});
  const std::string verified = written + "\n" + figures("Verifying", {100});
  struct Case {
    std::string what;
    json faults;
    json boards;
    std::string between;  // after "Starting F/W Update.\n", before the closing lines
  };
  auto fault = [](const std::string &dir, std::vector<int> prefix) {
    return json::array({{{"addr", 0}, {"dir", dir}, {"prefix", prefix}, {"effect", "nack"}}});
  };
  const json one_board = json::array({board_at(0)});
  std::vector<Case> cases = {
      {"no board answers", json::array(), json::array(), ""},
      {"the enter command fails", fault("write", {71, 9}), one_board, "Error: I2C write error 1\n"},
      {"the bootloader does not answer", fault("write", {0x05, 0}), one_board,
       "Error: Failed to connect to bootloader\n"},
      {"a page read-back fails", fault("read", {0x05, 10}), one_board,
       written + "\nVerifying \t   0%Error: I2C read error\nERR: i2c access problem\n"},
      {"the exit write fails", fault("write", {8, 0xA3}), one_board,
       verified + "\nFirmware update complete.\nError: I2C write error 1\n"
                  "ERR: Failed to exit bootloader.\n"},
      {"the revision read fails", fault("write", {0x40, 7}), one_board,
       verified + "\nFirmware update complete.\n\nConnecting to device...\n"
                  "ERR: Failed to read f/w rev\n" + ADVICE},
  };
  std::string fw = firmware_file(1);
  for (const Case &c : cases) {
    json world = traced_world();
    world["boards"] = c.boards;
    world["faults"] = c.faults;
    SimRun r = run_sim(world, {"-fw_update", fw});
    EXPECT_EQ(r.out, "Starting F/W Update.\n" + c.between + CLOSING) << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
  }
}

TEST(FirmwareUpdate, a_file_without_a_whole_record_is_refused_before_the_board_is_touched) {
  std::string dir = make_temp_dir();
  write_file(dir + "/empty.bin", "");
  write_file(dir + "/short.bin", std::string(66, '\x01'));
  struct Case {
    std::string path, line;
  };
  std::vector<Case> cases = {
      {dir + "/missing.bin",
       "ERR: Cannot open firmware file " + dir + "/missing.bin: No such file or directory\n"},
      {dir, "ERR: Firmware file " + dir + " is not a regular file\n"},
      {dir + "/empty.bin", "ERR: Firmware file " + dir + "/empty.bin holds no whole 67-byte record\n"},
      {dir + "/short.bin", "ERR: Firmware file " + dir + "/short.bin holds no whole 67-byte record\n"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(world_with_board(), {"-fw_update", c.path});
    EXPECT_EQ(r.out, "Starting F/W Update.\n" + c.line + CLOSING) << c.path;
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_TRUE(trace_entries(r).empty()) << c.path;
    EXPECT_EQ(r.world["boards"][0]["mode"], "application") << c.path;
  }
}

}  // namespace
