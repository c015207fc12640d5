#include "link/lock/port_holder_posix.h"

#include "link/platform/platform.h"

namespace vantrel {

pid_t process_holding(dev_t device) { return platform::process_holding(device); }

std::vector<pid_t> processes_holding(dev_t device) { return platform::processes_holding(device); }

pid_t lock_holder(dev_t file_system, ino_t inode) {
  return platform::lock_holder(file_system, inode);
}

std::optional<bool> lock_held(dev_t file_system, ino_t inode) {
  return platform::lock_held(file_system, inode);
}

std::string program_name(pid_t pid) { return platform::program_name(pid); }

}  // namespace vantrel
