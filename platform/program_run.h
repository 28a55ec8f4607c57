// Running a program and reading its answer, the same on a Pi and on the
// simulated one (whose systemd-analyze and stand-ins are real programs too):
// posix_spawn, as glibc does it with clone(CLONE_VM | CLONE_VFORK), never a
// fork that copies the tool; its standard output read through a pipe until
// it ends; and a time limit of the run's own, in the real time of this
// machine, after which the program is killed. It is not part of the
// platform's seam.
#pragma once

#include "platform/platform.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

inline int64_t program_run_now_ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Runs `path` with `argv` in the environment `env`, its standard input from
// /dev/null, its standard error discarded unless `keep_stderr`; up to
// `capacity` - 1 bytes of its standard output in `out`, NUL-terminated. The
// run may last `time_limit_ms`. Its exit code, or -1 (how it ended is in
// *end either way).
inline int program_run(const char *path, const char *const argv[], char *const env[], char *out,
                       size_t capacity, bool keep_stderr, int time_limit_ms, PlatformRunEnd *end) {
  *end = {RunEnd::NotStarted, 0};
  if (capacity > 0) out[0] = 0;
  const int64_t deadline = program_run_now_ms() + time_limit_ms;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    end->value = errno;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  if (!keep_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int spawned = posix_spawn(&pid, path, &actions, nullptr, const_cast<char *const *>(argv), env);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    end->value = spawned;
    return -1;
  }
  // Read to the end, keeping what fits: a child must never block on a full
  // pipe.
  size_t used = 0;
  bool late = false;
  char scratch[512];
  for (;;) {
    const int64_t left = deadline - program_run_now_ms();
    if (left <= 0) {
      late = true;
      break;
    }
    struct pollfd p = {pipe_fds[0], POLLIN, 0};
    const int ready = poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      late = true;
      break;
    }
    if (ready < 0) break;
    const bool room = used + 1 < capacity;
    ssize_t n = read(pipe_fds[0], room ? out + used : scratch, room ? capacity - 1 - used : sizeof scratch);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (room) used += size_t(n);
  }
  close(pipe_fds[0]);
  if (capacity > 0) out[used] = 0;
  if (late) kill(pid, SIGKILL);
  // Its output has ended; the program itself may still linger a while.
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, late ? 0 : WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      end->value = errno;
      return -1;
    }
    if (late) continue;
    if (program_run_now_ms() >= deadline) {
      late = true;
      kill(pid, SIGKILL);
      continue;
    }
    struct timespec pause = {0, 2000000};
    nanosleep(&pause, nullptr);
  }
  if (late) {
    *end = {RunEnd::TimedOut, time_limit_ms};
    return -1;
  }
  if (WIFSIGNALED(status)) {
    *end = {RunEnd::Signalled, WTERMSIG(status)};
    return -1;
  }
  *end = {RunEnd::Exited, WEXITSTATUS(status)};
  return WEXITSTATUS(status);
}
