#include "link/platform/lock_table_linux.h"

#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "link/platform/platform.h"

namespace vantrel {
namespace {

// The holders of the locks on that file in LOCKS, flock()s alone or locks of any kind.
std::vector<pid_t> holders_in(std::string_view locks, dev_t file_system, ino_t inode,
                              bool flocks_only) {
  // "1: FLOCK  ADVISORY  WRITE 4711 00:05:123 0 EOF", the device's numbers in hex; a process
  // that waits for the lock has "->" before its kind; an open file's record lock (OFDLCK)
  // has -1 for its process.
  std::vector<pid_t> holders;
  std::istringstream lines{std::string(locks)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, file;
    long pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file) || kind == "->" ||
        (flocks_only && kind != "FLOCK")) {
      continue;
    }
    unsigned major_number = 0, minor_number = 0;
    unsigned long file_inode = 0;
    if (std::sscanf(file.c_str(), "%x:%x:%lu", &major_number, &minor_number, &file_inode) != 3) {
      continue;
    }
    if (major_number == platform::device_major(file_system) &&
        minor_number == platform::device_minor(file_system) && file_inode == inode &&
        (pid > 0 || (pid == -1 && kind == "OFDLCK")) && pid != getpid()) {
      holders.push_back(static_cast<pid_t>(pid));
    }
  }
  return holders;
}

}  // namespace

std::vector<pid_t> flock_holders_in(std::string_view locks, dev_t file_system, ino_t inode) {
  return holders_in(locks, file_system, inode, true);
}

std::vector<pid_t> lock_holders_in(std::string_view locks, dev_t file_system, ino_t inode) {
  return holders_in(locks, file_system, inode, false);
}

}  // namespace vantrel
