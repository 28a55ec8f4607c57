// The simulator's own files: opened privately, written whole.
#pragma once

#include <cstddef>
#include <string>

// Writes all `n` bytes, retrying short writes and EINTR. False on an error
// (errno tells).
bool write_all(int fd, const char *p, size_t n);

// Opens (creating, 0600) a file of this world's that only this user may own;
// follows no link. -1, with the reason in `why`, when that cannot be had.
int open_private(const std::string &path, int flags, std::string *why);
