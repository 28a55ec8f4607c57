// The lock objects' files, the same on a Pi and on the simulated one: both
// keep the semaphore and the lock files as real files (/dev/shm, /run/lock
// or the simulator's private names), so one writing of who may open them
// serves both platforms.
//
// The folders are world-writable and sticky. A file another user put there
// first could be held by that user for ever, so a lock file is used only
// when root, this user or a member of the lock's group made it (only a
// member can give a file that group). Files are opened without O_CREAT
// when they exist: with fs.protected_regular, O_CREAT on another user's
// file in a sticky folder fails even where its mode lets the user in.
#pragma once

#include "platform/platform.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

inline int lock_access_group_id(const char *name) {
  // Room for a group with some hundred members; a larger one is looked up
  // with more.
  char small[4096];
  char *buf = small;
  size_t size = sizeof small;
  struct group g, *found = nullptr;
  int r;
  while ((r = getgrnam_r(name, &g, buf, size, &found)) == ERANGE && size < (1u << 20)) {
    if (buf != small) free(buf);
    size *= 2;
    buf = static_cast<char *>(malloc(size));
    if (!buf) return -1;
  }
  int gid = r == 0 && found ? int(found->gr_gid) : -1;
  if (buf != small) free(buf);
  return gid;
}

// Mode and group to what they should be, on a file this user owns.
inline int lock_access_grant_fd(int fd, unsigned mode, int gid) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (st.st_uid != geteuid()) return 0;
  if (gid >= 0 && st.st_gid != gid_t(gid) && fchown(fd, uid_t(-1), gid_t(gid)) != 0) return errno;
  // fchown clears set-id bits, not the permissions; the mode goes last.
  if ((st.st_mode & 07777) != mode && fchmod(fd, mode_t(mode)) != 0) return errno;
  return 0;
}

inline int lock_access_grant(const char *path, unsigned mode, int gid) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  int r = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EPERM : lock_access_grant_fd(fd, mode, gid);
  close(fd);
  return r;
}

inline bool lock_access_owner(const char *path, PlatformOwner *out) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  *out = {unsigned(st.st_uid), unsigned(st.st_gid), unsigned(st.st_mode & 07777)};
  return true;
}

// Whether a tarnlet run could have made the open file `fd`.
inline bool lock_access_trusted(int fd, int gid) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH)) return false;
  return st.st_uid == 0 || st.st_uid == geteuid() || (gid >= 0 && st.st_gid == gid_t(gid));
}

inline int lock_access_open(const char *path, unsigned mode, int gid, int *error) {
  for (int attempt = 0; attempt < 2; attempt++) {
    int fd = open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // O_EXCL: a file made meanwhile by another run is opened as theirs.
      fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd >= 0 && lock_access_grant_fd(fd, mode, gid) != 0) {
        // A group this user is not in: the file stays the user's own.
        fchmod(fd, mode_t(mode) & 0700);
      }
    }
    if (fd < 0) {
      *error = errno == ELOOP ? EPERM : errno;
      return -1;
    }
    if (!lock_access_trusted(fd, gid)) {
      close(fd);
      *error = EPERM;
      return -1;
    }
    lock_access_grant_fd(fd, mode, gid);  // an older tarnlet's file of ours: brought up to date
    return fd;
  }
  *error = EEXIST;
  return -1;
}
