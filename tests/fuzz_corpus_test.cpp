// The fuzzers' seed corpus replayed in-process through the same entries the
// fuzzers use: every seed runs to an exit status, without a crash or (in the
// sanitizer build) a report.
#include "cli/settings_file.h"
#include "fuzz/fuzz_entry.h"

#include "tests/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

// std::filesystem rather than readdir: a 32-bit build's readdir fails on
// ext4's 64-bit directory offsets.
std::vector<std::string> seeds(const std::string &kind) {
  std::string dir = std::string(TARNLET_SOURCE_DIR) + "/fuzz/corpus/" + kind;
  std::vector<std::string> paths;
  for (const auto &e : std::filesystem::directory_iterator(dir)) paths.push_back(e.path().string());
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Runs `entry` on the file's bytes with the tool's standard output sent to
// /dev/null; the entry's result.
int replay(int (*entry)(const uint8_t *, size_t), const std::string &path) {
  std::string bytes = read_file(path);
  fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  int status = entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return status;
}

TEST(FuzzCorpus, every_cli_seed_runs_to_an_exit_status) {
  std::vector<std::string> paths = seeds("cli");
  ASSERT_GE(paths.size(), 27u);
  for (const std::string &p : paths) {
    int status = replay(fuzz_cli_input, p);
    EXPECT_TRUE(status >= 0 && status <= 255) << p << ": " << status;
  }
  printf("figures: fuzz corpus: %zu cli seeds replayed\n", paths.size());
}

TEST(FuzzCorpus, every_world_seed_loads_and_runs_its_commands) {
  std::vector<std::string> paths = seeds("world");
  ASSERT_GE(paths.size(), 5u);
  for (const std::string &p : paths) {
    // The last command ends 0 or 1; 2 would be a seed the simulator refused.
    int status = replay(fuzz_world_input, p);
    EXPECT_TRUE(status == 0 || status == 1) << p << ": " << status;
  }
  printf("figures: fuzz corpus: %zu world seeds replayed\n", paths.size());
}

TEST(FuzzCorpus, cli_input_splits_at_nul_and_keeps_paths_inside_its_folder) {
  // "-sw_rev\0" is two entries, the second empty: an unknown argument.
  const uint8_t two[] = {'-', 's', 'w', '_', 'r', 'e', 'v', 0};
  EXPECT_EQ(fuzz_cli_input(two, sizeof two - 1), 0);
  EXPECT_EQ(fuzz_cli_input(two, sizeof two), 1);
  const std::string outside = std::string("-fw_update") + '\0' + "/etc/passwd";
  EXPECT_EQ(fuzz_cli_input(reinterpret_cast<const uint8_t *>(outside.data()), outside.size()), -1);
}

// The entries of a run are freed when it ends: the next run must not keep
// pointing into them.
TEST(FuzzCorpus, each_run_starts_from_the_installed_nut_settings) {
  const std::string named = std::string("--nut-config") + '\0' + "mine.conf" + '\0' + "-sw_rev";
  EXPECT_EQ(fuzz_cli_input(reinterpret_cast<const uint8_t *>(named.data()), named.size()), 0);
  const std::string plain = "-sw_rev";
  EXPECT_EQ(fuzz_cli_input(reinterpret_cast<const uint8_t *>(plain.data()), plain.size()), 0);
  EXPECT_STREQ(settings_file_path(), TARNLET_CONFIG_FILE);
}

}  // namespace
