// The real platform's shell on its own: the command runs as written, through
// /bin/sh, with a fixed PATH whatever the caller's, and the caller's TZ.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string read_back(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RealShell, runs_the_command_with_a_fixed_path_and_the_callers_time_zone) {
  char dir[] = "/tmp/tarnlet-shell-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/env";
  setenv("PATH", dir, 1);
  setenv("TZ", "Europe/Berlin", 1);
  setenv("LD_LIBRARY_PATH", dir, 1);
  std::string command = "echo \"$PATH|$TZ|${LD_LIBRARY_PATH-unset}\" > " + out + "; exit 3";
  EXPECT_EQ(platform_system(command.c_str(), stdout), 3);
  EXPECT_EQ(read_back(out), "/usr/sbin:/usr/bin:/sbin:/bin|Europe/Berlin|unset\n");
  unsetenv("TZ");
  EXPECT_EQ(platform_system(("echo \"${TZ-unset}\" > " + out).c_str(), stdout), 0);
  EXPECT_EQ(read_back(out), "unset\n");
  unlink(out.c_str());
  rmdir(dir);
}

// What the command prints lands on the stream given, after what the tool
// had written there and not yet flushed.
TEST(RealShell, prints_on_the_stream_it_is_given) {
  char path[] = "/tmp/tarnlet-shell-out-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *out = fdopen(fd, "w");
  ASSERT_NE(out, nullptr);
  fputs("before\n", out);
  EXPECT_EQ(platform_system("echo from-the-shell", out), 0);
  fputs("after\n", out);
  fclose(out);
  EXPECT_EQ(read_back(path), "before\nfrom-the-shell\nafter\n");
  unlink(path);
}

TEST(RealRun, runs_the_fixed_path_with_path_and_tz_alone_and_keeps_what_fits) {
  setenv("PATH", "/nonexistent", 1);
  setenv("TZ", "Europe/Berlin", 1);
  setenv("LD_PRELOAD", "/nonexistent.so", 1);
  const char *env_argv[] = {"env", nullptr};
  char out[256];
  PlatformRunEnd end;
  EXPECT_EQ(platform_run("/usr/bin/env", env_argv, out, sizeof out, false, 5000, &end), 0);
  EXPECT_STREQ(out, "PATH=/usr/sbin:/usr/bin:/sbin:/bin\nTZ=Europe/Berlin\n");
  unsetenv("LD_PRELOAD");
  // More output than fits: the start is kept, the child never blocks.
  const char *seq_argv[] = {"seq", "100000", nullptr};
  char small[8];
  EXPECT_EQ(platform_run("/usr/bin/seq", seq_argv, small, sizeof small, false, 5000, &end), 0);
  EXPECT_STREQ(small, "1\n2\n3\n4");
  const char *false_argv[] = {"false", nullptr};
  EXPECT_EQ(platform_run("/usr/bin/false", false_argv, out, sizeof out, false, 5000, &end), 1);
  EXPECT_EQ(end.how, RunEnd::Exited);
  EXPECT_EQ(end.value, 1);
  // A path is never looked up.
  const char *true_argv[] = {"true", nullptr};
#ifdef TARNLET_UNDER_EMULATOR
  // qemu-user's posix_spawn reports a failed exec as the child's exit 127.
  EXPECT_EQ(platform_run("true", true_argv, out, sizeof out, false, 5000, &end), 127);
#else
  EXPECT_EQ(platform_run("true", true_argv, out, sizeof out, false, 5000, &end), -1);
  EXPECT_EQ(end.how, RunEnd::NotStarted);
  EXPECT_EQ(end.value, ENOENT);
#endif
  unsetenv("TZ");
}

// A hung program is killed at its time limit, whether it holds its output
// open or has closed it; one killed by a signal says which.
TEST(RealRun, ends_a_program_at_its_time_limit_and_says_how_each_run_ended) {
  struct Case {
    const char *what;
    const char *script;
    RunEnd how;
    int value;
    const char *out;
  };
  const Case cases[] = {
      {"hangs with its output open", "echo part; exec sleep 30", RunEnd::TimedOut, 300, "part\n"},
      {"hangs with its output closed", "exec >&-; exec sleep 30", RunEnd::TimedOut, 300, ""},
      {"killed by a signal", "kill -9 $$", RunEnd::Signalled, 9, ""},
      {"exits", "echo done; exit 3", RunEnd::Exited, 3, "done\n"},
  };
  for (const Case &c : cases) {
    const char *argv[] = {"sh", "-c", c.script, nullptr};
    char out[64];
    PlatformRunEnd end;
    const int code = platform_run("/bin/sh", argv, out, sizeof out, false, 300, &end);
    EXPECT_EQ(code, c.how == RunEnd::Exited ? c.value : -1) << c.what;
    EXPECT_EQ(end.how, c.how) << c.what;
    EXPECT_EQ(end.value, c.value) << c.what;
    EXPECT_STREQ(out, c.out) << c.what;
  }
}

}  // namespace
