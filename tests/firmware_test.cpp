// -fw_update: the firmware file, the bootloader hand-over, the write and
// verify phases, the restart.
#include "board/registers.h"
#include "maintenance/firmware.h"
#include "tests/harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>

namespace {

using Writes = std::vector<std::vector<int>>;

const std::string ADVICE =
    "Please use the -i2c_find command to locate the device or the firmware recovery procedure "
    "described in the user manual\n";
const std::string CLOSING = "Error : Failed to Update firmware\n" + ADVICE;
// The closing line of an update that never touched the board: the board
// runs what it ran, and needs no looking for.
const std::string NOT_STARTED = "Error : Failed to Update firmware\n";

// The line on standard error for a record that failed.
std::string record_failed(const std::string &phase, int k, int records, const std::string &reason) {
  char header[16];
  snprintf(header, sizeof header, "10 %02x 20", k);
  return "tarnlet: -fw_update: " + phase + " record " + std::to_string(k + 1) + " of " +
         std::to_string(records) + " (page header " + header + "): " + reason +
         " (the board stays in its bootloader: run the update again)\n";
}
const std::string BUS_FAILED = "a bus transfer to the bootloader failed";

// An update at address 0 says, before it touches the board, that its page
// writes are general calls.
const std::string AT_ADDRESS_0 =
    "tarnlet: -fw_update at address 0x00: every page's write to bootloader register 6 goes out as "
    "the general call 0x06, the I2C software reset that other devices on the bus act on (move the "
    "board off address 0 first: tarnlet -i2c_change_addr NEW, then -i2c_addr NEW -fw_update FILE)\n";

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
  EXPECT_EQ(r.err, AT_ADDRESS_0);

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
  std::string fw = firmware_file(10, 10);
  SimRun r = run_sim(world_with_board(), {"-fw_update", fw});
  const std::vector<int> of_680 = {9, 19, 29, 39, 49, 59, 68, 78, 88, 98};
  EXPECT_EQ(r.out, success_output(of_680, "2.3"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "tarnlet: " + fw + ": 10 bytes after the last whole 67-byte record (ignored)\n" +
                       AT_ADDRESS_0);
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

TEST(FirmwareUpdate, the_restarted_board_shows_the_revision_it_came_back_with_and_its_neighbour_is_untouched) {
  struct Case {
    int rev;
    std::string shown;
  };
  for (Case c : {Case{0x23, "2.3"}, Case{0x0A, "0.10"}, Case{0xF0, "15.0"}}) {
    json board = board_at(0x20);
    std::vector<int> regs(72, 0);
    regs[0] = 0x3D;
    regs[1] = 0xC2;
    regs[7] = 0x11;
    board["registers"] = regs;
    board["fw_rev_after_update"] = c.rev;
    json world = traced_world();
    world["boards"] = json::array({board_at(0x18), board});
    SimRun r = run_sim(world, {"-i2c_addr", "20", "-fw_update", firmware_file(1)});
    EXPECT_EQ(r.out, success_output({100}, c.shown)) << c.rev;
    EXPECT_EQ(r.exit_code, 0) << c.rev;
    EXPECT_EQ(r.world["boards"][1]["registers"][7], c.rev);
    EXPECT_EQ(r.world["boards"][1]["pages"], pages_of(1));
    EXPECT_TRUE(writes_to(r, 0x18).empty());
    EXPECT_EQ(r.world["boards"][0]["mode"], "application");
    EXPECT_EQ(r.world["boards"][0]["pages"], json::object());
  }
}

TEST(FirmwareUpdate, a_difference_in_byte_63_of_the_fifth_page_stops_after_four_verified_pages) {
  json board = updatable_board();
  board["corrupt_page_writes"] = json::array({{{"nth", 5}, {"byte", 63}}});
  SimRun r = run_sim(world_with_board(board), {"-fw_update", firmware_file(10)});
  EXPECT_EQ(r.out, "Starting F/W Update.\n" + figures("Writing", TENTHS) + "\n" +
                       figures("Verifying", {10, 20, 30, 40}) + "ERR: Verification failed.\n" +
                       CLOSING);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, AT_ADDRESS_0 + record_failed("verifying", 4, 10, "the page read back differs from the file"));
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

// The bus layer's reason for a transfer the board at 0 did not acknowledge.
const std::string NO_ANSWER = "tarnlet: board at 0x00: no answer: NACK (run tarnlet -i2c_find to look for the board)\n";

TEST(FirmwareUpdate, a_failed_write_still_issues_all_68_writes_and_a_second_run_then_completes) {
  json world = world_with_board();
  world["faults"] =
      json::array({nack(0, "write", {6})});
  std::string fw = firmware_file(2);
  SimRun r = run_sim(world, {"-fw_update", fw});
  EXPECT_EQ(r.out, "Starting F/W Update.\nWriting \t   0%Error: I2C write error 1\n"
                   "ERR: i2c access problem\n" + CLOSING);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, AT_ADDRESS_0 + NO_ANSWER + record_failed("writing", 0, 2, BUS_FAILED));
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
    std::string err = "";
  };
  auto fault = [](const std::string &dir, std::vector<int> prefix) {
    return json::array({nack(0, dir, prefix)});
  };
  const json one_board = json::array({board_at(0)});
  std::vector<Case> cases = {
      {"no board answers", json::array(), json::array(), ""},
      {"the enter command fails", fault("write", {71, 9}), one_board, "Error: I2C write error 1\n",
       NO_ANSWER + "tarnlet: board at 0x00: command 9 (enter bootloader) not run: the write of its code to "
                   "register 71 failed, no guard byte sent (run the command again)\n"},
      {"the bootloader does not answer", fault("write", {0x05, 0}), one_board,
       "Error: Failed to connect to bootloader\n"},
      {"a page read-back fails", fault("read", {0x05, 10}), one_board,
       written + "\nVerifying \t   0%Error: I2C read error\nERR: i2c access problem\n",
       NO_ANSWER + record_failed("verifying", 0, 1, BUS_FAILED)},
      {"the exit write fails", fault("write", {8, 0xA3}), one_board,
       verified + "\nFirmware update complete.\nError: I2C write error 1\n"
                  "ERR: Failed to exit bootloader.\n",
       NO_ANSWER},
      {"the revision read fails", fault("write", {0x40, 7}), one_board,
       verified + "\nFirmware update complete.\n\nConnecting to device...\n"
                  "ERR: Failed to read f/w rev\n" + ADVICE,
       NO_ANSWER},
  };
  std::string fw = firmware_file(1);
  for (const Case &c : cases) {
    json world = traced_world();
    world["boards"] = c.boards;
    world["faults"] = c.faults;
    SimRun r = run_sim(world, {"-fw_update", fw});
    EXPECT_EQ(r.out, "Starting F/W Update.\n" + c.between + CLOSING) << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, AT_ADDRESS_0 + c.err) << c.what;
  }
}

TEST(FirmwareUpdate, a_file_without_a_whole_record_is_refused_before_the_board_is_touched_without_the_recovery_advice) {
  std::string dir = make_temp_dir();
  write_file(dir + "/empty.bin", "");
  write_file(dir + "/short.bin", std::string(66, '\x01'));
  // Opening a FIFO for reading must not wait for a writer.
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string path, line, err;  // err: after "tarnlet: PATH: "
  };
  const std::string untouched = "the board was not touched";
  const std::string not_regular = "not a regular file, which a firmware file must be (" + untouched + ")";
  std::vector<Case> cases = {
      {dir + "/missing.bin",
       "ERR: Cannot open firmware file " + dir + "/missing.bin: No such file or directory\n",
       "No such file or directory (ENOENT); " + untouched},
      {"/nonexistent", "ERR: Cannot open firmware file /nonexistent: No such file or directory\n",
       "No such file or directory (ENOENT); " + untouched},
      {dir, "ERR: Firmware file " + dir + " is not a regular file\n", not_regular},
      {dir + "/fifo", "ERR: Firmware file " + dir + "/fifo is not a regular file\n", not_regular},
      {"/dev/null", "ERR: Firmware file /dev/null is not a regular file\n", not_regular},
      {dir + "/empty.bin", "ERR: Firmware file " + dir + "/empty.bin holds no whole 67-byte record\n",
       "0 bytes, less than one 67-byte record (" + untouched + ")"},
      {dir + "/short.bin", "ERR: Firmware file " + dir + "/short.bin holds no whole 67-byte record\n",
       "66 bytes, less than one 67-byte record (" + untouched + ")"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(world_with_board(), {"-fw_update", c.path});
    EXPECT_EQ(r.out, "Starting F/W Update.\n" + c.line + NOT_STARTED) << c.path;
    EXPECT_EQ(r.err, "tarnlet: " + c.path + ": " + c.err + "\n") << c.path;
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_TRUE(trace_entries(r).empty()) << c.path;
    EXPECT_EQ(r.world["boards"][0]["mode"], "application") << c.path;
  }
}

// Records of the test firmware in this order, each record(k) unless given.
std::string firmware_of(const std::vector<std::vector<int>> &records) {
  std::string bytes;
  for (const std::vector<int> &r : records)
    for (int b : r) bytes.push_back(char(b));
  std::string path = make_temp_dir() + "/fw.bin";
  write_file(path, bytes);
  return path;
}

// Record k's page bytes under another header.
std::vector<int> with_header(std::vector<int> r, int h0, int h1, int h2) {
  r[0] = h0;
  r[1] = h1;
  r[2] = h2;
  return r;
}

// A sparse file of `records` records in a fresh directory: refused from its
// size, never read.
std::string sparse_firmware(int64_t records) {
  std::string path = make_temp_dir() + "/huge.bin";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, off_t(records * 67)), 0);
  close(fd);
  return path;
}

TEST(FirmwareUpdate, records_with_headers_of_any_value_are_written_and_verified_as_they_stand) {
  // The bootloader alone says what the three header bytes mean: the tool
  // hands them on as they are.
  const std::vector<std::vector<int>> records = {
      with_header(record(0), 0x00, 0x00, 0x00), with_header(record(1), 0x21, 0x00, 0x00),
      with_header(record(2), 0x10, 0x20, 0x30), with_header(record(3), 0x11, 0x21, 0x30),
      with_header(record(4), 0xFF, 0xFF, 0xFF)};
  SimRun r = run_sim(world_with_board(), {"-fw_update", firmware_of(records)});
  EXPECT_EQ(r.out, success_output({20, 40, 60, 80, 100}, "2.3"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, AT_ADDRESS_0);
  Writes expected = ENTER_BOOTLOADER;
  expected.push_back({0x05, 0});
  for (const std::vector<int> &rec : records) append(&expected, page_write(rec));
  for (const std::vector<int> &rec : records) append(&expected, page_read_back(rec));
  append(&expected, {{8, 0xA3}, {0x40, 7}});
  EXPECT_EQ(writes_to(r, 0), expected);
  EXPECT_EQ(r.world["boards"][0]["pages"],
            json({{"000000", page_hex(records[0])}, {"210000", page_hex(records[1])},
                  {"102030", page_hex(records[2])}, {"112130", page_hex(records[3])},
                  {"ffffff", page_hex(records[4])}}));
  EXPECT_EQ(r.world["boards"][0]["mode"], "application");
}

TEST(FirmwareUpdate, a_file_the_board_cannot_take_is_refused_whole_before_the_board_is_touched) {
  struct Case {
    std::string what, path, err;  // err: after "tarnlet: PATH: "
  };
  const std::string bound = std::to_string(FIRMWARE_MAX_RECORDS);
  // As many records as a file may hold, the last with the first's header and
  // other data: the bound lets it through, the header check refuses it.
  std::vector<std::vector<int>> at_bound;
  for (int k = 0; k < FIRMWARE_MAX_RECORDS; k++)
    at_bound.push_back(with_header(record(k & 0xFF), k >> 16, (k >> 8) & 0xFF, k & 0xFF));
  at_bound.back() = with_header(record(1), 0, 0, 0);
  const std::vector<Case> cases = {
      {"two records with one header and different data",
       firmware_of({record(0), with_header(record(1), 0x21, 0, 0), record(2),
                    with_header(record(3), 0x21, 0, 0)}),
       "records 2 and 4 name the same page (page header 21 00 00) with different data (the board "
       "was not touched)"},
      {"the first such pair in the file",
       firmware_of({with_header(record(0), 0x10, 0x20, 0x30), with_header(record(1), 0, 0, 0),
                    with_header(record(0), 0x10, 0x20, 0x30), with_header(record(2), 0, 0, 0),
                    with_header(record(3), 0x10, 0x20, 0x30)}),
       "records 2 and 4 name the same page (page header 00 00 00) with different data (the board "
       "was not touched)"},
      {"at the bound", firmware_of(at_bound),
       "records 1 and " + bound + " name the same page (page header 00 00 00) with different data (the "
       "board was not touched)"},
      {"one record above the bound", sparse_firmware(FIRMWARE_MAX_RECORDS + 1),
       std::to_string(FIRMWARE_MAX_RECORDS + 1) + " records, more than the " + bound +
           " a firmware file may hold (the board was not touched)"},
      {"2 GiB", sparse_firmware((int64_t(1) << 31) / 67),
       "32051994 records, more than the " + bound + " a firmware file may hold (the board was not touched)"},
  };
  for (const Case &c : cases) {
    SimRun r = run_sim(world_with_board(), {"-fw_update", c.path});
    EXPECT_EQ(r.out, "Starting F/W Update.\n" + NOT_STARTED) << c.what;
    EXPECT_EQ(r.exit_code, 1) << c.what;
    EXPECT_EQ(r.err, "tarnlet: " + c.path + ": " + c.err + "\n") << c.what;
    EXPECT_TRUE(trace_entries(r).empty()) << c.what;
    EXPECT_EQ(r.world["boards"][0]["mode"], "application") << c.what;
    EXPECT_EQ(r.world["boards"][0]["pages"], json::object()) << c.what;
  }
}

TEST(FirmwareUpdate, the_bound_on_records_is_the_one_the_manual_page_states) {
  const std::string page = read_file(TARNLET_BINARY_DIR "/man/tarnlet.8");
  EXPECT_NE(page.find("at most " + std::to_string(FIRMWARE_MAX_RECORDS) + " records"), std::string::npos);
}

TEST(FirmwareUpdate, a_header_given_twice_with_the_same_data_is_written_twice) {
  const std::vector<int> twice = with_header(record(0), 0x00, 0x00, 0x00);
  const std::vector<int> other = with_header(record(2), 0x21, 0x00, 0x00);
  SimRun r = run_sim(world_with_board(), {"-fw_update", firmware_of({twice, other, twice})});
  EXPECT_EQ(r.out, success_output({33, 66, 100}, "2.3"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, AT_ADDRESS_0);
  EXPECT_EQ(r.world["boards"][0]["pages"], json({{"000000", page_hex(twice)}, {"210000", page_hex(other)}}));
  EXPECT_EQ(count(writes_to(r, 0), {8, 0xA2}), 3u);
}

TEST(FirmwareUpdate, the_demo_image_flashes_on_the_default_board) {
  std::string dir = make_temp_dir();
  std::string command;
#ifdef TARNLET_TEST_EMULATOR
  command = TARNLET_TEST_EMULATOR " ";
#endif
  command += "'" TARNLET_DEMO_FIRMWARE_PATH "' ";
  ASSERT_EQ(system((command + "'" + dir + "/demo-firmware.bin'").c_str()), 0);
  ASSERT_EQ(system((command + "'" + dir + "/again.bin'").c_str()), 0);
  const std::string image = read_file(dir + "/demo-firmware.bin");
  ASSERT_EQ(image.size(), 64u * 67);
  EXPECT_EQ(read_file(dir + "/again.bin"), image);

  // The demo's world: the default one, whose board is at address 0.
  write_file(dir + "/demo.json", traced_world().dump());
  SimRun r = run_sim_file(dir + "/demo.json", {"-fw_update", dir + "/demo-firmware.bin"});
  std::vector<int> per_phase;
  for (int k = 1; k <= 64; k++) per_phase.push_back(k * 100 / 64);
  EXPECT_EQ(r.out, success_output(per_phase, "2.3"));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, AT_ADDRESS_0);
  const json &pages = r.world["boards"][0]["pages"];
  ASSERT_EQ(pages.size(), 64u);
  for (int k = 0; k < 64; k++) {
    std::vector<int> rec;
    for (int i = 0; i < 67; i++) rec.push_back(uint8_t(image[size_t(k) * 67 + size_t(i)]));
    EXPECT_EQ(std::vector<int>(rec.begin(), rec.begin() + 3), (std::vector<int>{0, 0, k}));
    char key[7];
    snprintf(key, sizeof key, "0000%02x", k);
    EXPECT_EQ(pages[key], page_hex(rec)) << k;
  }
}

// The Pi loses power after each transfer of the write and verify phases in
// turn (the run is killed; the board keeps its state on its own supply).
// After every cut the board answers in its bootloader or its application,
// and a second update with the same file completes. One test a stretch of
// the update: each record's writing, then the verifying.
struct CutStretch {
  const char *name;
  int record;  // the record written, or -1: the verify phase
};

void PrintTo(const CutStretch &stretch, std::ostream *os) { *os << stretch.name; }

class PowerCut : public testing::TestWithParam<CutStretch> {};

TEST_P(PowerCut, after_each_transfer_leaves_a_board_that_a_second_update_completes) {
  const CutStretch stretch = GetParam();
  const std::string fw = firmware_file(3);
  SimRun healthy = run_sim(world_with_board(), {"-fw_update", fw});
  ASSERT_EQ(healthy.exit_code, 0) << healthy.out;
  std::vector<json> t = transfers(healthy);
  size_t writing = 0;  // the first transfer of the write phase: record 0's first header byte
  while (writing < t.size() && t[writing]["bytes"] != json::array({6, record(0)[1]})) writing++;
  const size_t verifying = writing + 3 * 68;
  ASSERT_LT(verifying + 3 * 6, t.size());
  ASSERT_EQ(t[verifying]["bytes"], json::array({6, record(0)[1]}));
  ASSERT_EQ(t[verifying + 3 * 6]["bytes"], json::array({8, 0xA3}));  // then the exit
  const size_t first = stretch.record < 0 ? verifying : writing + 68 * size_t(stretch.record);
  const size_t end = stretch.record < 0 ? verifying + 3 * 6 : first + 68;

  std::map<std::string, int> nth;  // the transfers so far in each direction
  for (size_t k = 0; k < first; k++) nth[t[k]["op"]]++;
  for (size_t k = first; k < end; k++) {
    const std::string dir = t[k]["op"];
    int n = ++nth[dir];
    std::string what = "cut after transfer " + std::to_string(k) + " (" + dir + " " + t[k]["bytes"].dump() + ")";
    json world = world_with_board();
    world["power_cut"] = {{"addr", 0}, {"dir", dir}, {"nth", n}};
    SimRun cut = run_sim(world, {"-fw_update", fw});
    EXPECT_EQ(cut.exit_code, 128 + SIGKILL) << what;
    EXPECT_EQ(healthy.out.rfind(cut.out, 0), 0u) << what << ": " << cut.out;
    std::vector<json> done = transfers(cut);
    ASSERT_EQ(done.size(), k + 1) << what;
    EXPECT_EQ(done.back()["bytes"], t[k]["bytes"]) << what;
    EXPECT_EQ(trace_entries(cut).back()["op"], "power_cut") << what;
    EXPECT_FALSE(cut.world.contains("power_cut")) << what;
    EXPECT_EQ(cut.world["lock"]["count"], 1) << what;

    SimRun again = run_sim_file(cut.world_path, {"-fw_update", fw});
    EXPECT_EQ(again.out, healthy.out) << what;
    EXPECT_EQ(again.exit_code, 0) << what;
    std::vector<json> reads = trace_entries(again, "read");
    ASSERT_GE(reads.size(), 2u) << what;
    bool application = reads[0]["bytes"][0] == APP_SIGNATURE && reads[0]["bytes"][1] == (APP_SIGNATURE ^ 0xFF);
    bool bootloader = reads[1]["bytes"][0] == BOOTLOADER_SIGNATURE &&
                      reads[1]["bytes"][1] == (BOOTLOADER_SIGNATURE ^ 0xFF);
    EXPECT_TRUE(application || bootloader) << what << ": the board answered neither";
    EXPECT_EQ(again.world["boards"][0]["pages"], pages_of(3)) << what;
    EXPECT_EQ(again.world["boards"][0]["mode"], "application") << what;
  }
  printf("figures: power loss: %zu cut points %s of a three-record update (transfers %zu to %zu), "
         "each followed by a second update that completed\n",
         end - first, stretch.name, first, end - 1);
}

INSTANTIATE_TEST_SUITE_P(FirmwareUpdate, PowerCut,
                         testing::Values(CutStretch{"writing record 0", 0}, CutStretch{"writing record 1", 1},
                                         CutStretch{"writing record 2", 2}, CutStretch{"verifying", -1}),
                         [](const testing::TestParamInfo<CutStretch> &info) {
                           return info.param.record < 0 ? std::string("verifying")
                                                        : "writing_record_" + std::to_string(info.param.record);
                         });

}  // namespace

TEST(FirmwareUpdate, an_unreadable_file_is_refused_before_the_board_is_touched) {
  std::string path = firmware_file(1);
  std::string dir = path.substr(0, path.rfind('/'));
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  std::string world_path = dir + "/world.json";
  write_file(world_path, world_with_board().dump());

  // Root reads a file of mode 000 all the same: then the tool runs as a user
  // whom the mode does keep out.
  int probe = open(path.c_str(), O_RDONLY);
  SimRun r;
  if (probe < 0) {
    r = run_sim_file(world_path, {"-fw_update", path});
  } else {
    close(probe);
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    r = run_sim_file_as(65534, 65534, world_path, {"-fw_update", path});
    if (r.exit_code == SIM_CANNOT_CHANGE_USER)
      GTEST_SKIP() << "running with the privilege to read any file and without the right to give it up "
                      "for user 65534: an unreadable file cannot be made";
  }
  EXPECT_EQ(r.out, "Starting F/W Update.\nERR: Cannot open firmware file " + path + ": Permission denied\n" +
                       NOT_STARTED);
  EXPECT_EQ(r.err, "tarnlet: " + path + ": Permission denied (EACCES); the board was not touched\n");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(trace_entries(r).empty());
  EXPECT_EQ(r.world["boards"][0]["mode"], "application");
}

TEST(FirmwareUpdate, a_file_moved_away_or_replaced_after_the_check_is_still_the_one_written) {
  // Three records of other bytes, to put in the file's place.
  const std::string other(3 * 67, '\x77');
  struct Case {
    std::string what;
    long long before_transfer;
    bool replace;
  };
  // Transfer 1 is the tool's first look at the board, after the file was
  // opened and checked; transfer 40 lies in the first page's writes.
  const Case cases[] = {
      {"removed before the board is touched", 1, false},
      {"replaced before the board is touched", 1, true},
      {"removed while the first page is written", 40, false},
  };
  for (const Case &c : cases) {
    std::string path = firmware_file(2);
    std::string dir = path.substr(0, path.rfind('/'));
    if (c.replace) write_file(dir + "/other.bin", other);
    json world = world_with_board();
    json move = {{"before_transfer", c.before_transfer}, {"from", c.replace ? "other.bin" : "fw.bin"}};
    if (c.replace) move["to"] = "fw.bin";
    world["file_moves"] = json::array({move});
    write_file(dir + "/world.json", world.dump());
    SimRun r = run_sim_file(dir + "/world.json", {"-fw_update", path});
    EXPECT_EQ(r.out, success_output({50, 100}, "2.3")) << c.what;
    EXPECT_EQ(r.exit_code, 0) << c.what;
    EXPECT_EQ(r.world["boards"][0]["pages"], pages_of(2)) << c.what;
    // The move did happen.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.replace) << c.what;
    if (c.replace) {
      EXPECT_EQ(read_file(path), other) << c.what;
    }
  }
}

TEST(FirmwareUpdate, the_simulator_moves_only_files_beside_the_world_file) {
  std::string path = firmware_file(1);
  json world = world_with_board();
  world["file_moves"] = json::array({{{"from", path}}});
  std::string world_path = make_temp_dir() + "/world.json";
  write_file(world_path, world.dump());
  SimRun r = run_sim_file(world_path, {"-fw_update", path});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarnlet-sim: " + world_path + ": file_moves[0].from must name a file in the world's folder\n");
  EXPECT_EQ(read_file(world_path), world.dump());
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
}
