#include "platform/atomic_file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace {

// The folder part of `path` ("." when it has none) into `dir`, and a pointer
// to its last component.
const char *split_path(const char *path, char *dir, size_t size) {
  const char *slash = strrchr(path, '/');
  if (!slash) {
    snprintf(dir, size, ".");
    return path;
  }
  size_t length = size_t(slash - path);
  if (length == 0) length = 1;  // "/name"
  if (length >= size) return nullptr;
  memcpy(dir, path, length);
  dir[length] = 0;
  return slash + 1;
}

// A new file in `dirfd` named ".NAME." and 16 random hexadecimal digits.
int create_temporary(int dirfd, const char *name, unsigned mode, char *temp, size_t size) {
  for (int attempt = 0; attempt < 8; attempt++) {
    uint8_t random[8];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return -1;
    int n = snprintf(temp, size, ".%s.", name);
    // A name that leaves no room for the digits is refused, as the folder
    // would refuse a name longer than it takes.
    if (n < 0 || size_t(n) + 2 * sizeof random >= size) {
      errno = ENAMETOOLONG;
      return -1;
    }
    for (uint8_t b : random) n += snprintf(temp + n, size - size_t(n), "%02x", b);
    int fd =
        openat(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// openat with O_DIRECTORY | O_NOFOLLOW says ENOTDIR for a symbolic link:
// ELOOP then, as openat2 says it.
int open_component(int at, const char *name, int flags) {
  int fd = openat(at, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOTDIR) {
    struct stat st;
    if (fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
    else errno = ENOTDIR;
  }
  return fd;
}

AtomicFileOutcome failure(AtomicFileStage stage, int error) {
  AtomicFileOutcome outcome;
  outcome.failed = stage;
  outcome.error = error;
  return outcome;
}

}  // namespace

int open_folder_by_walk(const char *dir) {
  char copy[4096];
  if (snprintf(copy, sizeof copy, "%s", dir) >= int(sizeof copy)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Each component is opened from the one before it, the last for reading
  // (so that it can be synced), those before it only as a place in the tree.
  // The first one of an absolute path is opened by its absolute name ("/"
  // itself is never a link): an emulator that maps "/" to a sysroot
  // (qemu-user -L) takes "/" alone for the sysroot, but "/tmp" for the
  // system's own when the sysroot has none.
  int fd = AT_FDCWD;
  char *rest = copy;
  for (;;) {
    const char *name = rest;
    while (*rest == '/') rest++;
    if (*rest == 0) break;
    if (fd != AT_FDCWD || copy[0] != '/') name = rest;
    while (*rest && *rest != '/') rest++;
    if (*rest) *rest++ = 0;
    const char *after = rest;
    while (*after == '/') after++;
    int next = open_component(fd, name, *after ? O_PATH : O_RDONLY);
    int saved = errno;
    if (fd != AT_FDCWD) close(fd);
    errno = saved;
    if (next < 0) return -1;
    fd = next;
  }
  // No component: the root or the working folder itself.
  if (fd == AT_FDCWD) fd = open(copy[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

int open_folder_without_links(const char *dir) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  int fd = int(syscall(SYS_openat2, AT_FDCWD, dir, &how, sizeof how));
  // A kernel before 5.6 has no openat2; a seccomp filter that does not know
  // it answers EPERM.
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
#endif
  return open_folder_by_walk(dir);
}

AtomicFileOutcome atomic_file_begin(AtomicFile *f, const char *path, bool links_in_folder,
                                    unsigned mode) {
  f->name = split_path(path, f->folder, sizeof f->folder);
  if (!f->name) return failure(AtomicFileStage::Name, ENAMETOOLONG);
  if (*f->name == 0 || strcmp(f->name, ".") == 0 || strcmp(f->name, "..") == 0)
    return failure(AtomicFileStage::Name, EINVAL);
  f->dirfd = links_in_folder ? open(f->folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : open_folder_without_links(f->folder);
  if (f->dirfd < 0) return failure(AtomicFileStage::Folder, errno);
  f->fd = create_temporary(f->dirfd, f->name, mode, f->temp, sizeof f->temp);
  if (f->fd < 0) {
    const int e = errno;
    close(f->dirfd);
    return failure(AtomicFileStage::Temporary, e);
  }
  // The mode as asked, whatever the umask: a reader of another user (the
  // exporter) needs it.
  if (fchmod(f->fd, mode_t(mode)) == 0) f->file = fdopen(f->fd, "w");
  if (!f->file) {
    const int e = errno;
    close(f->fd);
    unlinkat(f->dirfd, f->temp, 0);
    close(f->dirfd);
    return failure(AtomicFileStage::Write, e);
  }
  return AtomicFileOutcome();
}

AtomicFileOutcome atomic_file_commit(AtomicFile *f) {
  bool written = fflush(f->file) == 0 && !ferror(f->file) && fsync(f->fd) == 0;
  if (fclose(f->file) != 0) written = false;
  if (!written || renameat(f->dirfd, f->temp, f->dirfd, f->name) != 0) {
    const int e = errno;
    unlinkat(f->dirfd, f->temp, 0);
    close(f->dirfd);
    return failure(AtomicFileStage::Write, e);
  }
  // The rename itself lasts once the folder is on disk.
  fsync(f->dirfd);
  close(f->dirfd);
  return AtomicFileOutcome();
}

AtomicFileOutcome atomic_file_write_text(const char *path, bool links_in_folder, unsigned mode,
                                         const char *text) {
  AtomicFile f;
  AtomicFileOutcome o = atomic_file_begin(&f, path, links_in_folder, mode);
  if (o.failed != AtomicFileStage::None) return o;
  if (fputs(text, f.file) < 0) {
    const int e = errno ? errno : EIO;
    atomic_file_abandon(&f);
    return failure(AtomicFileStage::Write, e);
  }
  return atomic_file_commit(&f);
}

void atomic_file_abandon(AtomicFile *f) {
  fclose(f->file);
  unlinkat(f->dirfd, f->temp, 0);
  close(f->dirfd);
}
