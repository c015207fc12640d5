#include "link/lock/port_hints.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fstream>
#include <optional>
#include <vector>

#include "link/base/message.h"
#include "link/lock/port_holder_posix.h"
#include "link/platform/platform.h"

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

// PID as a message names a process: its program and pid, or the pid alone.
std::string process_shown(pid_t pid) {
  const std::string program = program_name(pid);
  const std::string number = "process " + std::to_string(pid);
  return program.empty() ? number : program + " (" + number + ")";
}

// The most programs that a message names; the rest are counted.
constexpr std::size_t most_named = 4;

// "A", "A and B", "A, B and C", "A, B, C, D and 2 more".
std::string named(const std::vector<pid_t>& processes) {
  const std::size_t shown = std::min(processes.size(), most_named);
  const std::size_t more = processes.size() - shown;
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += i + 1 == shown && more == 0 ? " and " : ", ";
    text += process_shown(processes[i]);
  }
  if (more > 0) text += " and " + std::to_string(more) + " more";
  return text;
}

}  // namespace

std::string unheld_claim(const std::string& device) {
  std::vector<pid_t> openers;
  struct stat info {};
  if (stat(device.c_str(), &info) == 0) openers = processes_holding(info.st_rdev);
  std::string reason = "claimed for exclusive use, but no program holds its lock; ";
  if (openers.empty()) {
    reason += "the claim ends when the programs that have it open close it (none can be seen)";
  } else if (openers.size() == 1) {
    reason += named(openers) + " has it open, and the claim ends when it closes it";
  } else {
    reason += named(openers) + " have it open, and the claim ends when they close it";
  }
  return reason + "; as root, --clear-claim clears it";
}

std::string claimed(const std::string& device) {
  struct stat info {};
  if (stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    const std::optional<bool> held = lock_held(info.st_dev, info.st_ino);
    if (held && !*held) return unheld_claim(device);
  }
  return in_use(device);
}

// The port is another program's: by its claim, its lock or its lock file. The holder is
// named where the system shows it: the one that holds the port's lock before any that merely
// has it open.
std::string in_use(const std::string& device) {
  struct stat info {};
  if (stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    pid_t holder = lock_holder(info.st_dev, info.st_ino);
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
