// A small file that root's programs act on: the settings file, the MQTT
// password. Read whole, or refused with the reason, when it is not what such
// a file must be.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct FileGuard {
  int extra_open_flags;      // O_NOFOLLOW, where a link in the file's place is refused
  bool check_owner_and_mode;
  mode_t refused_mode;       // a mode with any of these bits is refused
  const char *owner_refusal; // owned by neither root nor the running user
  const char *mode_refusal;
  const char *size_refusal;  // `capacity` bytes or more
};

struct GuardedRead {
  long length;      // the bytes read, or -1
  int open_errno;   // when the open failed: its errno (ENOENT: not there)
  const char *why;  // when length is -1: why, to be said after the path
};

// All of `path` into `text`. The open does not block, so that a FIFO or a
// device in the file's place cannot hold the run until someone writes to it.
// A file of `capacity` bytes or more is refused, also one that grows to it
// while it is read.
GuardedRead guarded_read(const char *path, const FileGuard &guard, char *text, size_t capacity);
