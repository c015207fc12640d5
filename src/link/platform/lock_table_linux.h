#ifndef VANTREL_LINK_PLATFORM_LOCK_TABLE_LINUX_H
#define VANTREL_LINK_PLATFORM_LOCK_TABLE_LINUX_H

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace vantrel {

// The processes other than this one that hold a flock() on the file INODE of the file system
// FILE_SYSTEM (a device node's st_ino and st_dev), as LOCKS, the text of Linux's table of
// locks, names them; a process that waits for the lock holds none.
std::vector<pid_t> flock_holders_in(std::string_view locks, dev_t file_system, ino_t inode);
// The same for a lock of any kind on that file: a flock(), a record lock (fcntl(), lockf())
// or an open file's record lock, which the table shows without a process, as -1.
std::vector<pid_t> lock_holders_in(std::string_view locks, dev_t file_system, ino_t inode);

}  // namespace vantrel

#endif
