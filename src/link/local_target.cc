#include "link/local_target.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "link/failure.h"
#include "link/whole_number.h"

namespace vantrel {
namespace {

constexpr int max_hops = 40;

bool on_proc(const std::string& folder) {
  struct statfs info {};
  return statfs(folder.c_str(), &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// A folder where anyone may plant a file or a link, as /tmp.
bool sticky_and_world_writable(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// True when ENTRY, in FOLDER, is owned by someone the user may trust there: the user or
// the folder's owner.
bool trusted_in_folder(const struct stat& entry, const std::string& folder) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !sticky_and_world_writable(info)) return true;
  return entry.st_uid == geteuid() || entry.st_uid == info.st_uid;
}

// The number of this process's descriptor that AT names when it is an entry of its own fd
// folder; -1 when it is not one.
int descriptor_number(const std::string& at) {
  const std::size_t slash = at.find_last_of('/');
  const std::string number = slash == std::string::npos ? at : at.substr(slash + 1);
  const auto fd = whole_number(number);
  if (!fd || *fd > INT_MAX) return -1;
  std::unique_ptr<char, decltype(&std::free)> folder(realpath(folder_of(at).c_str(), nullptr),
                                                     &std::free);
  if (!folder || std::string(folder.get()) != "/proc/" + std::to_string(getpid()) + "/fd") {
    return -1;
  }
  return static_cast<int>(*fd);
}

// The descriptor that AT names when it is an entry of this process's own fd folder,
// duplicated, with its NUMBER; -1 when it is not one.
int own_descriptor(const std::string& at, int& fd_number) {
  const int fd = descriptor_number(at);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) refuse(at, os_error(flags < 0 ? errno : EBADF));
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) refuse(at, os_error(errno));
  fd_number = fd;
  return copy;
}

// Replaces AT, a symbolic link, by the path it leads to; false when it cannot be read.
bool follow_link(std::string& at) {
  std::string text(PATH_MAX, '\0');
  const ssize_t n = readlink(at.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return false;
  text.resize(static_cast<std::size_t>(n));
  at = text.starts_with("/") ? text : folder_of(at) + "/" + text;
  return true;
}

// The number of this process's descriptor that PATH names once its links are followed, or -1.
int descriptor_named(const std::string& path) {
  std::string at = path;
  for (int hops = 0; hops < max_hops; ++hops) {
    if (on_proc(folder_of(at))) return descriptor_number(at);
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode) || !follow_link(at)) break;
  }
  return -1;
}

}  // namespace

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int standard_descriptor_named(const std::string& path) {
  if (path == "-") return STDOUT_FILENO;
  try {
    const local_target target = resolve_destination(path);
    if (target.own_descriptor >= 0) ::close(target.own_descriptor);
    return target.own_number;
  } catch (const failure&) {
    return -1;  // refused later, when the file is opened
  }
}

void refuse_closed_descriptor(const std::string& path, bool source,
                              const closed_descriptors& closed) {
  constexpr std::string_view names[] = {"standard input", "standard output", "standard error"};
  const int fd = path == "-" ? (source ? STDIN_FILENO : STDOUT_FILENO) : descriptor_named(path);
  if (fd < STDIN_FILENO || fd > STDERR_FILENO || !closed.standard[fd]) return;
  // "-" is shown as the stream's own name, which says the rest.
  if (path == "-") refuse(names[fd], "closed");
  refuse(path, std::string(names[fd]) + " is closed");
}

std::string file_for(const std::string& path, const std::string& name) {
  struct stat info {};
  if (path == "-" || stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return path;
  const std::size_t cut = name.find_last_of("\\/:");
  const std::string last = cut == std::string::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == "..") {
    refuse(path, "a folder, and '" + escaped(name) + "' has no file name to store the file under");
  }
  return path.ends_with("/") ? path + last : path + "/" + last;
}

local_target resolve_destination(const std::string& path) {
  if (path == "-") {
    // The run's standard output, as /dev/stdout would name it.
    try {
      return resolve_destination("/proc/self/fd/1");
    } catch (failure& refused) {
      refused.object = path;
      throw;
    }
  }
  local_target found;
  std::string at = path;
  for (int hops = 0; hops < max_hops; ++hops) {
    // Entries of the process file system are descriptors and magic links, not files.
    if (on_proc(folder_of(at))) {
      found.path = at;
      found.through_proc = true;
      found.own_descriptor = own_descriptor(at, found.own_number);
      return found;
    }
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0) break;
    if (!S_ISLNK(info.st_mode)) {
      if ((S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode)) &&
          !trusted_in_folder(info, folder_of(at))) {
        refuse(path, "owned by another user in a sticky, world-writable folder; not replaced");
      }
      break;
    }
    if (!trusted_in_folder(info, folder_of(at))) {
      refuse(path, "a link owned by another user in a sticky, world-writable folder; not followed");
    }
    if (!follow_link(at)) break;
  }
  found.path = at;  // after too many hops, a loop: the open reports it
  return found;
}

void refuse_the_device_itself(std::string_view object, const struct stat& file,
                              const struct stat& device) {
  const bool same = S_ISCHR(file.st_mode) && S_ISCHR(device.st_mode)
                        ? file.st_rdev == device.st_rdev
                        : file.st_dev == device.st_dev && file.st_ino == device.st_ino;
  if (same) refuse(object, "is the serial device itself");
}

}  // namespace vantrel
