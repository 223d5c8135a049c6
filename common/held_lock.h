#pragma once

#include <string>

// The locks that tell a temporary file or folder in use from a leftover. The
// process that makes one holds a flock on it from just after its creation
// until it is renamed or removed; a process that is killed loses its locks,
// so one that nobody holds is a leftover. Either side checks that the name
// still leads to what it has open, since the other side may remove it in
// between.

// Whether a file or folder just created under `path`, open as `fd`, may be
// used: it is locked now (or cannot be locked at all on its file system, and
// then no cleanup takes it for a leftover either) and `path` still names it.
// False when another process's cleanup holds it or has removed it meanwhile:
// the caller closes `fd` and makes another under a new name.
bool hold_new_entry(int fd, const std::string& path);

// Whether the entry `name` of the open folder `folder_fd`, open as `fd`, is a
// leftover: nobody held it, it is locked now through `fd`, and the name still
// leads to it. The caller removes it while `fd` stays open.
bool lock_leftover(int folder_fd, const std::string& name, int fd);
