#ifndef VANTREL_LINK_LOCK_PORT_HOLDER_POSIX_H
#define VANTREL_LINK_LOCK_PORT_HOLDER_POSIX_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vantrel {

// A process other than this one with a descriptor open on the terminal device DEVICE (its
// st_rdev), as the platform shows it; 0 when none is visible.
pid_t process_holding(dev_t device);
// Every such process, in the order the platform lists them; empty when none is visible.
std::vector<pid_t> processes_holding(dev_t device);

// The process that holds a lock on that file, as the platform names it, while it has the
// file open: a flock()'s holder before a record lock's; 0 when none is visible.
pid_t lock_holder(dev_t file_system, ino_t inode);
// Whether a process other than this one holds a lock of any kind on that file, seen or not;
// none where the platform does not tell.
std::optional<bool> lock_held(dev_t file_system, ino_t inode);

// The program that runs as process PID, shown as messages show names; empty when the
// platform does not tell.
std::string program_name(pid_t pid);

}  // namespace vantrel

#endif
