#include "link/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "link/failure.h"
#include "link/whole_number.h"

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

// The pid in TEXT: the binary form, a native int, when it is 4 bytes long and not all
// spaces, digits and newlines; else text, in its first line of spaces and digits, whatever
// its length. A binary pid never reads as text: pids stay below 2^22, so its last byte is 0,
// even where its first bytes look like a line ("1\n\0\0"). 0 when it holds neither.
pid_t pid_in(std::string_view text) {
  if (text.size() == sizeof(int) &&
      text.find_first_not_of(" 0123456789\n") != std::string_view::npos) {
    int binary = 0;
    std::memcpy(&binary, text.data(), sizeof binary);
    return binary;
  }
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.find_first_not_of(" 0123456789") != std::string_view::npos ||
      line.find_first_of("0123456789") == std::string_view::npos) {
    return 0;
  }
  line.remove_prefix(line.find_first_not_of(' '));
  auto value = whole_number(line.substr(0, line.find(' ')));
  return value && *value <= INT_MAX ? static_cast<pid_t>(*value) : 0;
}

// Makes a new file of this process's own beside the lock files in FOLDER, its name in
// NAME; its descriptor, or -1 when the folder takes none.
int make_beside(const std::string& folder, std::string& name) {
  name = folder + "/LTMP.vantrel.XXXXXX";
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
  char text[128];
  ssize_t n = -1;
  // Replaced since the lstat, perhaps: it is judged by what was opened.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) n = ::read(fd, text, sizeof text);
  const int error = errno;
  ::close(fd);
  if (!S_ISREG(info.st_mode)) return {lock_file::kind::not_a_lock, 0, what_it_is(info.st_mode)};
  if (n < 0) return {lock_file::kind::unseen, 0, os_error(error)};
  lock.device = info.st_dev;
  lock.inode = info.st_ino;
  lock.pid = pid_in(std::string_view(text, static_cast<std::size_t>(n)));
  if (lock.pid == getpid()) {
    lock.what = lock_file::kind::own;
  } else {
    lock.what = alive(lock.pid) ? lock_file::kind::live : lock_file::kind::stale;
  }
  return lock;
}

removal remove_lock_file(const std::string& path, const lock_file& judged,
                         const std::string& aside) {
  if (rename(path.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    unlink(aside.c_str());
    errno = error;
    return removal::stuck;
  }
  const lock_file moved = read_lock(aside);
  if (moved.what == judged.what && moved.device == judged.device && moved.inode == judged.inode) {
    unlink(aside.c_str());
    return removal::removed;
  }
  // Another program's, put there since it was judged: it goes back. Should yet another lock
  // have come in the moment between, the one that was there first wins.
  if (link(aside.c_str(), path.c_str()) == 0) {
    unlink(aside.c_str());
  } else {
    rename(aside.c_str(), path.c_str());
  }
  return removal::replaced;
}

std::string program_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return {};
  return escaped(name);
}

pid_t process_holding(dev_t device) {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(getpid());
  std::error_code error;
  // Processes come and go meanwhile: an entry that cannot be read is passed over.
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string pid = process->path().filename().string();
    if (!whole_number(pid) || pid == self) continue;
    std::error_code fd_error;
    for (fs::directory_iterator fd(process->path() / "fd", fd_error); !fd_error && fd != end;
         fd.increment(fd_error)) {
      struct stat info {};
      if (stat(fd->path().c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) {
        return static_cast<pid_t>(std::stol(pid));
      }
    }
  }
  return 0;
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
  // Written whole beside it first, then linked into place: another program never reads a
  // half-written lock, and of two that link at once only one succeeds. Signals wait
  // meanwhile, so that no file of it is left behind.
  signals_held hold;
  std::string temp;
  const int fd = make_beside(folder, temp);
  if (fd < 0) return;  // a folder that takes no file: no lock, as without the folder
  // Readable by all, so that other users' programs see whose it is.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       fchmod(fd, 0644) == 0;
  struct stat info {};
  const bool made = written && fstat(fd, &info) == 0;
  ::close(fd);
  // A stale lock is taken over in two steps, and neither can lose a live lock that another
  // program puts in its place meanwhile: remove_lock_file() renames it aside and removes it
  // only when what it moved is still the stale file (else it puts it back), and this run's
  // own lock then goes in with link(), which fails on any lock made in between. A failed
  // step reads the lock again. Only a lock that keeps changing ends the tries.
  for (int attempt = 0; made; ++attempt) {
    if (link(temp.c_str(), path.c_str()) == 0) {
      own_ = {lock_file::kind::own, getpid(), {}, info.st_dev, info.st_ino};
      interrupt::remove_lock(path, info.st_dev, info.st_ino);
      folder_ = folder;
      path_ = path;
      break;
    }
    if (errno != EEXIST) break;  // a folder that takes no link: no lock
    const lock_file found = read_lock(path);
    if (holds_port(found) || attempt == 8) {
      unlink(temp.c_str());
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
  unlink(temp.c_str());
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
  interrupt::forget_lock();
  path_.clear();
}

}  // namespace vantrel
