// A file replaced as a whole: written to a temporary file in the same
// folder, flushed to the disk, then renamed over the file, and the folder
// flushed after the rename. A reader sees the old file or the new one, and a
// power cut leaves one of them, never a part.
//
// It works on real files on the Pi and on the simulated one alike, as the
// lock files do (platform/lock_access.h): it is not part of the platform's
// seam.
#pragma once

#include <cstddef>
#include <cstdio>

// Where a replacement failed.
enum class AtomicFileStage {
  None,       // written
  Name,       // the path names no file (ENAMETOOLONG or EINVAL)
  Folder,     // its folder could not be opened
  Temporary,  // no temporary file could be made in it
  Write,      // writing, flushing, closing or renaming failed
};

struct AtomicFile {
  int dirfd = -1;
  int fd = -1;
  FILE *file = nullptr;  // what the caller writes to, between begin and commit
  const char *name = nullptr;  // the file's name in its folder
  char folder[4096] = {};      // the folder part of the path ("." when it has none)
  char temp[512] = {};
};

struct AtomicFileOutcome {
  AtomicFileStage failed = AtomicFileStage::None;
  int error = 0;  // the errno of the failure
};

// Opens the folder of `path` (with no symbolic link followed in any of its
// components where `links_in_folder` is false: a folder of the path that
// another user may replace with a link would otherwise send the file where
// the link points) and creates a temporary file in it, named ".NAME." and 16
// random hexadecimal digits, with O_EXCL and O_NOFOLLOW: another user of a
// shared folder can neither foresee the name nor have anything planted
// there followed or reused. It is given `mode` whatever the umask. On
// success the caller writes to `f->file`, then calls atomic_file_commit or
// atomic_file_abandon.
AtomicFileOutcome atomic_file_begin(AtomicFile *f, const char *path, bool links_in_folder,
                                    unsigned mode);
// Flushes the temporary file to the disk, closes it and renames it over the
// file, then flushes the folder. On a failure the temporary file is removed.
// Either way `f` is closed.
AtomicFileOutcome atomic_file_commit(AtomicFile *f);
// The file at `path` replaced by `text` (begin, write, commit).
AtomicFileOutcome atomic_file_write_text(const char *path, bool links_in_folder, unsigned mode,
                                         const char *text);
// Closes `f` and removes the temporary file: the file stays as it was.
void atomic_file_abandon(AtomicFile *f);

// The folder `dir` opened for reading, with no symbolic link followed in any
// component of its path: openat2 with RESOLVE_NO_SYMLINKS, or where the
// kernel lacks it, open_folder_by_walk. -1 with errno set, ELOOP for a link.
int open_folder_without_links(const char *dir);
// The same by opening each component from the one before it with O_NOFOLLOW.
int open_folder_by_walk(const char *dir);
