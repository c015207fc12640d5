#ifndef VANTREL_LINK_LOCK_PORT_LOCK_POSIX_H
#define VANTREL_LINK_LOCK_PORT_LOCK_POSIX_H

#include <sys/types.h>

#include <ostream>
#include <string>

namespace vantrel {

// The folder of the UUCP lock files that minicom and picocom use.
inline constexpr const char* uucp_lock_folder = "/var/lock";

// The lock file of DEVICE in FOLDER: LCK.. and the last part of the device's path with its
// links resolved, so that every name of one device (/dev/serial/by-id/...) shares its lock.
std::string uucp_lock_path(const std::string& device, const std::string& folder);

// How long a lock file that holds no pid yet counts as being written: a program makes the
// file first (with O_EXCL) and writes its pid a moment later. Older, it is stale.
inline constexpr int lock_written_within_seconds = 5;

// What stands at the path of a lock file.
struct lock_file {
  enum class kind {
    none,        // nothing
    stale,       // a lock of a process that is gone, or one that has held no pid for a while
    live,        // a lock of a live process other than this one
    own,         // a lock that holds this process's pid
    unseen,      // its holder cannot be seen: the file cannot be read, holds text that is no
                 // pid, or holds no pid yet
    not_a_lock,  // no regular file: a FIFO, a device, a socket, a link, a folder
  };
  kind what = kind::none;
  pid_t pid = 0;       // the pid it holds
  std::string reason;  // unseen: why its holder cannot be seen; not_a_lock: what it is
  dev_t device = 0;    // the file read
  ino_t inode = 0;
};

// The lock file at PATH, read without following a link or waiting on a FIFO. Its pid is the
// first decimal number of its text, after any spaces, whatever follows it (a name, a user, a
// CR LF, no newline at all: as minicom, picocom and lockdev write it), or the 4-byte binary
// form of older programs.
lock_file read_lock(const std::string& path);

enum class removal {
  removed,
  replaced,  // another file stood there, and stays
  stuck,     // the file cannot be moved (errno tells why), or is gone
};

// Removes the lock file at PATH when it is still JUDGED: the same file, of the same kind and
// pid (stale, or this process's own). It is renamed first to ASIDE, a file of this process's
// own that it replaces, and checked there, so that a lock another program put in its place
// meanwhile is never lost: that one goes back, unless yet another file has taken the path
// since, which then stays. Nothing is left at ASIDE.
removal remove_lock_file(const std::string& path, const lock_file& judged,
                         const std::string& aside);

// The two steps of remove_lock_file(), apart so that a test can come between them: the lock
// at PATH renamed to ASIDE (false, with errno set, where it cannot be), then the file at
// ASIDE removed when it is JUDGED, or else put back where nothing stands now.
bool move_lock_aside(const std::string& path, const std::string& aside);
removal settle_moved_lock(const std::string& path, const lock_file& judged,
                          const std::string& aside);

// The beginning of the names of this run's temporary files in a lock folder; a name holds
// the pid of the process that made it, so that a later run can tell the leftovers of one
// that was killed.
std::string lock_temporary_prefix(pid_t pid);

// Removes from FOLDER the temporary files of processes that are gone: what a run killed
// while it took or removed its lock left there.
void remove_dead_temporaries(const std::string& folder);

// This run's UUCP lock of a port: made once the port is known to be a terminal, removed at
// every ending (a signal included, through the registry), and only while it is this run's.
class uucp_lock {
 public:
  uucp_lock() = default;
  ~uucp_lock() { release(); }
  uucp_lock(const uucp_lock&) = delete;
  uucp_lock& operator=(const uucp_lock&) = delete;

  // Refuses DEVICE (a failure with the set-up status) when its lock file in FOLDER is a live
  // process's, or cannot be read.
  static void check(const std::string& device, const std::string& folder = uucp_lock_folder);
  // Writes this run's lock file for DEVICE, taking over a stale one, and refuses DEVICE as
  // check() does. Where FOLDER takes no file the run goes on without one; where the lock's
  // path holds no regular file too, with a warning on WARNINGS (unless null). The file is
  // registered for removal should a signal end the run.
  void take(const std::string& device, std::ostream* warnings,
            const std::string& folder = uucp_lock_folder);
  void release();

 private:
  std::string folder_;
  lock_file own_;
  std::string path_;
};

}  // namespace vantrel

#endif
