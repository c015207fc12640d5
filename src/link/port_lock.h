#ifndef VANTREL_LINK_PORT_LOCK_H
#define VANTREL_LINK_PORT_LOCK_H

#include <sys/types.h>

#include <string>

#include "link/interrupt.h"

namespace vantrel {

// The folder of the UUCP lock files that minicom and picocom use.
inline constexpr const char* uucp_lock_folder = "/var/lock";

// The lock file of DEVICE in FOLDER: LCK.. and the device's last path part.
std::string uucp_lock_path(const std::string& device, const std::string& folder);

// The pid that the lock file at PATH holds (ten ASCII characters and a newline, or the binary
// form of older programs), when that process is alive and not this one; 0 otherwise.
pid_t live_lock_holder(const std::string& path);

// A process other than this one with a descriptor open on the terminal device DEVICE (its
// st_rdev), as /proc shows it; 0 when none is visible.
pid_t process_holding(dev_t device);

// This run's UUCP lock of a port: made once the port is known to be a terminal, removed at
// every ending (a signal included, through the registry).
class uucp_lock {
 public:
  uucp_lock() = default;
  ~uucp_lock() { release(); }
  uucp_lock(const uucp_lock&) = delete;
  uucp_lock& operator=(const uucp_lock&) = delete;

  // Refuses DEVICE (a failure with the set-up status, naming the process) when a live
  // process holds its lock file in FOLDER.
  static void check(const std::string& device, const std::string& folder = uucp_lock_folder);
  // Writes this run's lock file for DEVICE, taking over a stale one. Where FOLDER takes no
  // file the run goes on without one. The file is registered with CLEANUP for removal.
  void take(const std::string& device, interrupt_cleanup& cleanup,
            const std::string& folder = uucp_lock_folder);
  void release();

 private:
  std::string path_;
  interrupt_cleanup* cleanup_ = nullptr;
};

}  // namespace vantrel

#endif
