#include "link/local_target.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "link/failure.h"
#include "link/message.h"
#include "link/platform.h"
#include "link/whole_number.h"

namespace vantrel {
namespace {

constexpr int max_hops = 40;

// FOLDER, relative to FROM, opened for working in it and for nothing else.
int open_folder(int from, const std::string& folder) {
  return platform::open_folder_to_work_in(from, folder.c_str());
}

// The last part of PATH, after its last '/'.
std::string last_part(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool names_no_file(const std::string& name) { return name.empty() || name == "." || name == ".."; }

// A folder where anyone may plant a file or a link, as /tmp.
bool sticky_and_world_writable(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
}

// True when ENTRY, in FOLDER, is owned by someone the user may trust there: the user or
// the folder's owner.
bool trusted_in_folder(const struct stat& entry, int folder) {
  struct stat info {};
  if (fstat(folder, &info) != 0 || !sticky_and_world_writable(info)) return true;
  return entry.st_uid == geteuid() || entry.st_uid == info.st_uid;
}

// The number of this process's descriptor that NAME, in the FOLDER of the process file
// system, names when that folder is this process's own fd table; -1 when it is not one.
int descriptor_number(int folder, const std::string& name) {
  const auto fd = whole_number(name);
  if (!fd || *fd > INT_MAX || !platform::own_descriptor_table(folder)) return -1;
  return static_cast<int>(*fd);
}

// The descriptor that NAME in FOLDER names when it is an entry of this process's own fd
// table, duplicated, with its NUMBER; -1 when it is not one. A refusal names AT.
int own_descriptor(const std::string& at, int folder, const std::string& name, int& fd_number) {
  const int fd = descriptor_number(folder, name);
  if (fd < 0) return -1;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) refuse(at, os_error(flags < 0 ? errno : EBADF));
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) refuse(at, os_error(errno));
  fd_number = fd;
  return copy;
}

// The text of the link NAME in FOLDER; false when it cannot be read.
bool read_link(int folder, const std::string& name, std::string& text) {
  text.assign(PATH_MAX, '\0');
  const ssize_t n = readlinkat(folder, name.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return false;
  text.resize(static_cast<std::size_t>(n));
  return true;
}

// Follows the links of PATH's last part into FOUND: its path, the folder of the last one,
// opened, and its name there. Stops at the process file system, whose entries are
// descriptors and magic links, not files. With OBJECT, the sticky-folder rules refuse it.
// False, with errno set, when a folder on the way cannot be opened or the links loop.
bool follow_links(const std::string& path, const std::string* object, local_target& found) {
  std::string at = path;
  found.folder = local_folder::open(folder_of(path));
  found.name = last_part(path);
  for (int hops = 0; hops < max_hops; ++hops) {
    if (!found.folder.is_open()) return false;
    found.path = at;
    if (platform::in_descriptor_file_system(found.folder.fd())) {
      found.through_proc = true;
      return true;
    }
    struct stat info {};
    if (names_no_file(found.name) ||
        fstatat(found.folder.fd(), found.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return true;
    }
    const bool trusted = trusted_in_folder(info, found.folder.fd());
    if (!S_ISLNK(info.st_mode)) {
      if (object && !trusted && (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
        refuse(*object, "owned by another user in a sticky, world-writable folder; not replaced");
      }
      return true;
    }
    if (object && !trusted) {
      refuse(*object,
             "a link owned by another user in a sticky, world-writable folder; not followed");
    }
    std::string text;
    if (!read_link(found.folder.fd(), found.name, text)) return true;
    // A relative link leads on from the folder it is in, wherever that folder is now.
    const bool absolute = text.starts_with("/");
    at = absolute ? text : folder_of(at) + "/" + text;
    const std::string next = folder_of(text);
    found.folder =
        local_folder(open_folder(absolute ? AT_FDCWD : found.folder.fd(), next), folder_of(at));
    found.name = last_part(text);
  }
  errno = ELOOP;
  return false;
}

// The number of this process's descriptor that PATH names once its links are followed, or -1.
int descriptor_named(const std::string& path) {
  local_target found;
  if (!follow_links(path, nullptr, found) || !found.through_proc) return -1;
  return descriptor_number(found.folder.fd(), found.name);
}

}  // namespace

local_folder local_folder::open(const std::string& path) {
  return local_folder(open_folder(AT_FDCWD, path), path);
}

local_folder local_folder::duplicate() const {
  return local_folder(fcntl(fd_, F_DUPFD_CLOEXEC, 3), path_);
}

local_folder::~local_folder() {
  if (fd_ >= 0) ::close(fd_);
}

local_folder::local_folder(local_folder&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

local_folder& local_folder::operator=(local_folder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

std::string local_folder::shown_path(const std::string& name) const {
  struct stat opened {};
  struct stat named {};
  const bool same = fstat(fd_, &opened) == 0 && stat(path_.c_str(), &named) == 0 &&
                    opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  const std::string now = same ? std::string() : platform::path_of_descriptor(fd_);
  const std::string& folder = now.empty() ? path_ : now;
  return folder.ends_with("/") ? folder + name : folder + "/" + name;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fresh_name(std::string_view start) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (!platform::random_bytes(bytes, sizeof bytes)) {
    auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(ticks);
      ticks = ticks * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string name(start);
  for (unsigned char b : bytes) name += letters[b % (sizeof letters - 1)];
  return name;
}

int own_descriptor_named(const std::string& path) { return descriptor_named(path); }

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
      return resolve_destination(platform::descriptor_path(STDOUT_FILENO));
    } catch (failure& refused) {
      refused.object = path;
      throw;
    }
  }
  local_target found;
  if (!follow_links(path, &path, found)) refuse(path, os_error(errno));
  if (found.through_proc) {
    found.own_descriptor =
        own_descriptor(found.path, found.folder.fd(), found.name, found.own_number);
    if (found.own_descriptor >= 0) found.folder = local_folder();
    return found;
  }
  // A path that ends in a folder's own name can name no file.
  if (names_no_file(found.name)) {
    struct stat info {};
    const char* name = found.name.empty() ? "." : found.name.c_str();
    refuse(path, os_error(fstatat(found.folder.fd(), name, &info, 0) == 0 ? EISDIR : errno));
  }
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
