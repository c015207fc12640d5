#include "link/lock/port_lock_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <thread>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/base/whole_number.h"
#include "link/lock/port_holder_posix.h"
#include "link/platform/platform.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"

namespace vantrel {
namespace {

// EPERM: alive, but another user's.
bool alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

[[noreturn]] void refuse_held(const std::string& device, const lock_file& lock,
                              const std::string& path) {
  if (lock.what == lock_file::kind::unseen) {
    refuse(device, "in use by a process that cannot be seen (its lock file " + shown(path) + ": " +
                       lock.reason + ")");
  }
  const std::string pid = std::to_string(lock.pid);
  const std::string program = program_name(lock.pid);
  if (program.empty())
    refuse(device, "in use by process " + pid + " (its lock file " + shown(path) + ")");
  refuse(device,
         "in use by " + program + " (process " + pid + ", its lock file " + shown(path) + ")");
}

bool holds_port(const lock_file& lock) {
  return lock.what == lock_file::kind::live || lock.what == lock_file::kind::unseen;
}

std::string what_it_is(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  return "not a regular file";
}

// What the text of a lock file says about its holder.
struct pid_reading {
  enum class form { pid, none_yet, no_pid };
  form what = form::no_pid;
  pid_t pid = 0;  // form::pid: the pid; 0 for a number that no process can have
};

// What stands before a pid, or is all of a lock that holds none yet.
constexpr std::string_view blanks = " \t\r\n";

// Whether TEXT holds a byte that the text of a lock never does: a 0 byte, a control byte
// other than a blank, or one beyond ASCII.
bool binary_bytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && blanks.find(c) == std::string_view::npos) || byte > 0x7e;
  });
}

// The pid in TEXT, the beginning of a lock file, or all of it when WHOLE. A file of 4 bytes
// that is no text is the binary form, a native int; pids stay below 2^22, so a binary pid's
// high byte is 0, even where its other bytes look like text ("1\n\0\0"). Text holds the pid
// as its first decimal number, after any blanks, whatever follows it.
pid_reading pid_in(std::string_view text, bool whole) {
  using form = pid_reading::form;
  if (whole && text.size() == sizeof(int) && binary_bytes(text)) {
    int binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    return {form::pid, binary > 0 ? static_cast<pid_t>(binary) : 0};
  }
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {whole ? form::none_yet : form::no_pid, 0};
  const std::string_view rest = text.substr(first);
  const std::size_t after = rest.find_first_not_of("0123456789");
  // A number cut off where the reading stopped cannot be told.
  if (after == 0 || (after == std::string_view::npos && !whole)) return {form::no_pid, 0};
  const auto value = whole_number(rest.substr(0, after));
  // Too large for a pid: no process has it.
  return {form::pid, value && *value <= INT_MAX ? static_cast<pid_t>(*value) : 0};
}

// The beginning of the text of the file open on FD, up to 64 KiB: a lock is a line, but its
// pid may stand after any number of spaces. WHOLE tells whether that is all of it; -1, with
// errno set, when it cannot be read.
ssize_t read_text(int fd, std::string& text, bool& whole) {
  constexpr std::size_t most = 64 * 1024;
  char chunk[4096];
  whole = false;
  while (text.size() < most) {
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, most - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) {
      whole = true;
      break;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return static_cast<ssize_t>(text.size());
}

// A file modified within the last few seconds, by the clock: one whose time lies ahead by
// more than that was made before the clock went back.
bool written_lately(const struct stat& info) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto age = now.tv_sec - info.st_mtim.tv_sec;
  return age < lock_written_within_seconds && age > -lock_written_within_seconds;
}

// Makes a new file of this process's own beside the lock files in FOLDER, its name in
// NAME; its descriptor, or -1 when the folder takes none.
int make_beside(const std::string& folder, std::string& name) {
  name = folder + "/" + lock_temporary_prefix(getpid()) + "XXXXXX";
  return mkostemp(name.data(), O_CLOEXEC);
}

// A new empty file of this process's own beside the lock files, its name; empty when the
// folder takes none.
std::string reserve(const std::string& folder) {
  std::string name;
  const int fd = make_beside(folder, name);
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

// This run's lock file, written whole before it gets the lock's name, so that another
// program never reads half of it: a file with no name where the file system has them, which
// a kill leaves nothing of; else a temporary file beside the locks.
class written_lock {
 public:
  written_lock(const std::string& folder, const std::string& text) {
    fd_ = platform::open_unnamed_file(AT_FDCWD, folder.c_str(), 0644);
    if (fd_ < 0) fd_ = make_beside(folder, temp_);
    if (fd_ < 0) return;
    // Readable by all, so that other users' programs see whose it is.
    made_ = ::write(fd_, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            fchmod(fd_, 0644) == 0 && fstat(fd_, &info_) == 0;
  }
  ~written_lock() {
    if (!temp_.empty()) unlink(temp_.c_str());
    if (fd_ >= 0) ::close(fd_);
  }
  written_lock(const written_lock&) = delete;
  written_lock& operator=(const written_lock&) = delete;

  bool made() const { return made_; }
  const struct stat& info() const { return info_; }

  // Gives the file the name PATH, never over a file that stands there: false, with errno
  // set (EEXIST then), where it cannot.
  bool link_as(const std::string& path) const {
    if (!temp_.empty()) return link(temp_.c_str(), path.c_str()) == 0;
    return platform::link_unnamed_file(fd_, AT_FDCWD, path.c_str()) == 0;
  }

 private:
  int fd_ = -1;
  std::string temp_;  // its temporary name; empty for a file with no name
  struct stat info_ {};
  bool made_ = false;
};

// While it lives, no other run of this program takes or takes over a lock in FOLDER: a run
// that moves a new lock aside, taking it for the stale one it judged, leaves the path free,
// and a third run linking its lock there meanwhile would make the moved one be dropped. A
// flock on the folder, held for a few system calls; a run stopped while it holds it delays
// the others by a second at most, and they go on without it then.
class folder_guard {
 public:
  explicit folder_guard(const std::string& folder)
      : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0 &&
           (errno == EINTR || errno == EWOULDBLOCK) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~folder_guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  folder_guard(const folder_guard&) = delete;
  folder_guard& operator=(const folder_guard&) = delete;

 private:
  int fd_;
};

}  // namespace

std::string uucp_lock_path(const std::string& device, const std::string& folder) {
  std::string name = device;
  if (char* resolved = realpath(device.c_str(), nullptr)) {
    name = resolved;
    free(resolved);
  }
  const std::size_t slash = name.find_last_of('/');
  return folder + "/LCK.." + (slash == std::string::npos ? name : name.substr(slash + 1));
}

lock_file read_lock(const std::string& path) {
  lock_file lock;
  struct stat info {};
  // Not there, or in a folder this user cannot search, which then takes no lock of this run
  // either: none to be seen.
  if (lstat(path.c_str(), &info) != 0) return lock;
  // A FIFO would never answer, and a device is not to be opened.
  if (!S_ISREG(info.st_mode)) return {lock_file::kind::not_a_lock, 0, what_it_is(info.st_mode)};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return lock;
    if (errno == ELOOP) return {lock_file::kind::not_a_lock, 0, what_it_is(S_IFLNK)};
    return {lock_file::kind::unseen, 0, os_error(errno)};
  }
  std::string text;
  bool whole = false;
  ssize_t n = -1;
  // Replaced since the lstat, perhaps: it is judged by what was opened.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) n = read_text(fd, text, whole);
  const int error = errno;
  ::close(fd);
  if (!S_ISREG(info.st_mode)) return {lock_file::kind::not_a_lock, 0, what_it_is(info.st_mode)};
  if (n < 0) return {lock_file::kind::unseen, 0, os_error(error)};
  lock.device = info.st_dev;
  lock.inode = info.st_ino;
  const pid_reading reading = pid_in(text, whole);
  switch (reading.what) {
    case pid_reading::form::none_yet:
      // Made, and its pid not yet written; or left so by a program that died meanwhile.
      if (written_lately(info)) {
        lock.what = lock_file::kind::unseen;
        lock.reason = "no pid in it yet";
      } else {
        lock.what = lock_file::kind::stale;
      }
      return lock;
    case pid_reading::form::no_pid:
      lock.what = lock_file::kind::unseen;
      lock.reason = "no pid in its text";
      return lock;
    case pid_reading::form::pid:
      break;
  }
  lock.pid = reading.pid;
  if (lock.pid == getpid()) {
    lock.what = lock_file::kind::own;
  } else {
    lock.what = alive(lock.pid) ? lock_file::kind::live : lock_file::kind::stale;
  }
  return lock;
}

bool move_lock_aside(const std::string& path, const std::string& aside) {
  if (rename(path.c_str(), aside.c_str()) == 0) return true;
  const int error = errno;
  unlink(aside.c_str());
  errno = error;
  return false;
}

removal settle_moved_lock(const std::string& path, const lock_file& judged,
                          const std::string& aside) {
  const lock_file moved = read_lock(aside);
  if (moved.what == judged.what && moved.pid == judged.pid && moved.device == judged.device &&
      moved.inode == judged.inode) {
    unlink(aside.c_str());
    return removal::removed;
  }
  // Another program's, put there since it was judged: it goes back, but never over a lock
  // that yet another program has made at the path meanwhile, which is then the one that
  // holds the port. The moved one is dropped then: its program took the path over a stale
  // lock while this run moved it, and two locks cannot stand there.
  if (link(aside.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    // A folder that takes no second name for a file, or has no room for one. Where that
    // fails too, the lock is lost as it would be with a kill now: never left aside.
    platform::rename_no_replace(aside.c_str(), path.c_str());
  }
  unlink(aside.c_str());
  return removal::replaced;
}

removal remove_lock_file(const std::string& path, const lock_file& judged,
                         const std::string& aside) {
  if (!move_lock_aside(path, aside)) return removal::stuck;
  return settle_moved_lock(path, judged, aside);
}

std::string lock_temporary_prefix(pid_t pid) { return "LTMP.vantrel." + std::to_string(pid) + "."; }

void remove_dead_temporaries(const std::string& folder) {
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return;
  DIR* dir = fdopendir(dir_fd);
  if (!dir) {
    ::close(dir_fd);
    return;
  }
  const std::string_view prefix = "LTMP.vantrel.";
  while (const dirent* entry = readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.starts_with(prefix)) continue;
    const std::string_view rest = name.substr(prefix.size());
    const auto pid = whole_number(rest.substr(0, rest.find('.')));
    if (rest.find('.') == std::string_view::npos || !pid || *pid > INT_MAX) continue;
    const auto process = static_cast<pid_t>(*pid);
    if (process == getpid() || alive(process)) continue;
    struct stat info {};
    if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      unlinkat(dir_fd, entry->d_name, 0);
    }
  }
  closedir(dir);
}

void uucp_lock::check(const std::string& device, const std::string& folder) {
  const std::string path = uucp_lock_path(device, folder);
  const lock_file lock = read_lock(path);
  if (holds_port(lock)) refuse_held(device, lock, path);
}

void uucp_lock::take(const std::string& device, std::ostream* warnings, const std::string& folder) {
  const std::string path = uucp_lock_path(device, folder);
  // The pid in ten characters, right-aligned, and a newline.
  std::string text = std::to_string(getpid());
  text.insert(0, text.size() < 10 ? 10 - text.size() : 0, ' ');
  text += '\n';
  // Written whole first, then linked into place: of two that link at once only one
  // succeeds. Signals wait meanwhile, so that no file of it is left behind; what a kill
  // leaves, a later run removes.
  remove_dead_temporaries(folder);
  signals_held hold;
  // A folder that takes no file gives no lock, as without the folder.
  const written_lock mine(folder, text);
  const folder_guard one_at_a_time(folder);
  // A stale lock is taken over in two steps, and neither can lose a live lock that another
  // program puts in its place meanwhile: remove_lock_file() renames it aside and removes it
  // only when what it moved is still the stale file (else it puts it back), and this run's
  // own lock then goes in with link(), which fails on any lock made in between. A failed
  // step reads the lock again. Only a lock that keeps changing ends the tries.
  for (int attempt = 0; mine.made(); ++attempt) {
    if (mine.link_as(path)) {
      const struct stat& info = mine.info();
      own_ = {lock_file::kind::own, getpid(), {}, info.st_dev, info.st_ino};
      interrupt::on_signal_remove_lock(path, info.st_dev, info.st_ino);
      folder_ = folder;
      path_ = path;
      break;
    }
    if (errno != EEXIST) break;  // a folder that takes no link: no lock
    const lock_file found = read_lock(path);
    if (holds_port(found) || attempt == 8) {
      if (holds_port(found)) refuse_held(device, found, path);
      refuse(device,
             "in use by another program (its lock file " + shown(path) + " keeps changing)");
    }
    if (found.what == lock_file::kind::not_a_lock) {
      if (warnings) {
        *warnings << "vantrel: warning: " << shown(path) << " is " << found.reason
                  << ", not a lock file; going on without one\n"
                  << std::flush;
      }
      break;
    }
    // Stale, or a dead run's that had this pid: moved out of the way.
    if (found.what != lock_file::kind::none) {
      const std::string aside = reserve(folder);
      if (aside.empty()) break;
      if (remove_lock_file(path, found, aside) == removal::stuck && errno != ENOENT) {
        // Another user's, in a folder where only its owner may remove it.
        if (warnings) {
          *warnings << "vantrel: warning: cannot take over the stale lock file " << shown(path)
                    << ": " << os_error(errno) << "; going on without one\n"
                    << std::flush;
        }
        break;
      }
    }
  }
}

void uucp_lock::release() {
  if (path_.empty()) return;
  signals_held hold;
  // Removed only while it is still this run's: another program may have taken it meanwhile.
  const lock_file found = read_lock(path_);
  if (found.what == own_.what && found.device == own_.device && found.inode == own_.inode) {
    const std::string aside = reserve(folder_);
    // A folder that takes no new file now: unlinked at once, as a signal's undo does.
    if (aside.empty()) {
      unlink(path_.c_str());
    } else {
      remove_lock_file(path_, own_, aside);
    }
  }
  interrupt::forget_on_signal_lock();
  path_.clear();
}

}  // namespace vantrel
