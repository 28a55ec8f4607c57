#include "settings/guarded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

GuardedRead guarded_read(const char *path, const FileGuard &guard, char *text, size_t capacity) {
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | guard.extra_open_flags);
  if (fd < 0) return {-1, errno, strerror(errno)};
  struct stat st;
  const char *why = nullptr;
  if (fstat(fd, &st) != 0)
    why = strerror(errno);
  else if (!S_ISREG(st.st_mode))
    why = "not a regular file";
  else if (guard.check_owner_and_mode && st.st_uid != 0 && st.st_uid != geteuid())
    why = guard.owner_refusal;
  else if (guard.check_owner_and_mode && (st.st_mode & guard.refused_mode))
    why = guard.mode_refusal;
  else if (size_t(st.st_size) >= capacity)
    why = guard.size_refusal;
  long total = 0;
  while (!why) {
    ssize_t n = read(fd, text + total, capacity - size_t(total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) why = strerror(errno);
    if (n <= 0) break;
    total += n;
    if (size_t(total) == capacity) why = guard.size_refusal;
  }
  close(fd);
  if (why) return {-1, 0, why};
  return {total, 0, nullptr};
}
