#include "link/port_hints.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <fstream>

#include "link/message.h"
#include "link/platform.h"
#include "link/port_holder.h"

namespace vantrel {
namespace {

// The name of group GID in /etc/group, where serial ports' groups are; empty when not there.
std::string group_name(gid_t gid) {
  std::ifstream groups("/etc/group");
  std::string entry;
  while (std::getline(groups, entry)) {
    const std::size_t first = entry.find(':');
    const std::size_t second = entry.find(':', first + 1);
    const std::size_t third = entry.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (entry.substr(second + 1, third - second - 1) == std::to_string(gid)) {
      return entry.substr(0, first);
    }
  }
  return {};
}

}  // namespace

// The port is another program's: by its claim, its lock or its lock file. The holder is
// named where the system shows it: the one that holds the port's lock before any that merely
// has it open.
std::string in_use(const std::string& device) {
  struct stat info {};
  if (stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    pid_t holder = flock_holder(info.st_dev, info.st_ino);
    if (!holder) holder = process_holding(info.st_rdev);
    if (holder) {
      const std::string program = program_name(holder);
      return "in use by " + (program.empty() ? "another program" : program) + " (process " +
             std::to_string(holder) + ")";
    }
  }
  return "in use by another program";
}

// The system's text for a failed open of DEVICE, and what to do about it.
std::string open_failed(const std::string& device, int error) {
  std::string reason = os_error(error);
  if (error == ENOENT) return reason + "; 'vantrel --list' shows the serial ports";
  if (error != EACCES) return reason;
  struct stat info {};
  if (stat(device.c_str(), &info) == 0 && info.st_gid != 0) {
    const std::string group = group_name(info.st_gid);
    if (!group.empty()) {
      const std::string command = platform::join_group_command(group);
      return reason + "; the port belongs to the group '" + group + "': join it" +
             (command.empty() ? "" : " with '" + command + "'") +
             ", then log in again or run 'newgrp " + group + "'";
    }
  }
  return reason + "; check the port's permissions with 'ls -l " + escaped(device) + "'";
}

}  // namespace vantrel
