#include "link/path/local_target_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/base/whole_number.h"
#include "link/platform/platform.h"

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

// This process's descriptor FD, duplicated for a file to go through; refuses AT, its name,
// where FD is not open for writing.
int writable_copy(const std::string& at, int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) refuse(at, os_error(flags < 0 ? errno : EBADF));
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) refuse(at, os_error(errno));
  return copy;
}

// The descriptor that NAME in FOLDER names when it is an entry of this process's own fd
// table, duplicated, with its NUMBER; -1 when it is not one. A refusal names AT.
int own_descriptor(const std::string& at, int folder, const std::string& name, int& fd_number) {
  const int fd = descriptor_number(folder, name);
  if (fd < 0) return -1;
  const int copy = writable_copy(at, fd);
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

constexpr char planted_link[] =
    "a link owned by another user in a sticky, world-writable folder; not followed";

// PART in the folder SHOWN, for a message; SHOWN empty for the working folder.
std::string shown_in(const std::string& shown, const std::string& part) {
  if (shown.empty()) return part;
  return shown.ends_with("/") ? shown + part : shown + "/" + part;
}

// Adds the parts of PATH, between its slashes, to the back of TO, last first: the next part
// to walk is TO's last. Empty parts and "." name the folder they stand in.
void add_parts_reversed(const std::string& path, std::vector<std::string>& to) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.find_last_of('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    std::string part = path.substr(begin, end - begin);
    if (!part.empty() && part != ".") to.push_back(std::move(part));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// FOLDER, relative to FROM, opened to work in; FROM_SHOWN is FROM as the user's path leads to
// it. With CHECKED, each part of it is looked up before it is followed: a link there that
// another user planted in a sticky, world-writable folder is refused, naming it as the user's
// path leads to it, and a folder swapped for a link meanwhile is looked at again. -1, with
// errno set, where it cannot be opened.
int open_checked_folder(int from, const std::string& folder, const std::string& from_shown,
                        bool checked) {
  if (!checked) return open_folder(from, folder);
  const bool absolute = folder.starts_with("/");
  local_folder at(open_folder(absolute ? AT_FDCWD : from, absolute ? "/" : "."), folder);
  std::string shown = absolute ? "/" : from_shown;
  std::vector<std::string> rest;
  add_parts_reversed(folder, rest);
  int hops = 0;
  while (at.is_open() && !rest.empty()) {
    const std::string part = std::move(rest.back());
    rest.pop_back();
    // The process file system's entries are magic links, not links another user plants.
    if (platform::in_descriptor_file_system(at.fd())) {
      std::string plain = part;
      for (auto next = rest.rbegin(); next != rest.rend(); ++next) plain += "/" + *next;
      return open_folder(at.fd(), plain);
    }
    struct stat info {};
    if (part != ".." && fstatat(at.fd(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return -1;
    }
    if (part == ".." || !S_ISLNK(info.st_mode)) {
      local_folder next(open_folder(at.fd(), part), folder);
      struct stat opened {};
      if (part == ".." || !next.is_open() ||
          (fstat(next.fd(), &opened) == 0 && opened.st_dev == info.st_dev &&
           opened.st_ino == info.st_ino)) {
        at = std::move(next);
        shown = shown_in(shown, part);
        continue;
      }
      rest.push_back(part);  // swapped meanwhile: looked at again
    } else {
      if (!trusted_in_folder(info, at.fd())) refuse(shown_in(shown, part), planted_link);
      std::string text;
      if (!read_link(at.fd(), part, text)) {
        rest.push_back(part);  // changed meanwhile: looked at again
      } else {
        // A relative link leads on from the folder it is in.
        add_parts_reversed(text, rest);
        if (text.starts_with("/")) {
          at = local_folder(open_folder(AT_FDCWD, "/"), folder);
          shown = std::string("/");  // (assigning the literal trips GCC 12's -Wrestrict)
        }
      }
    }
    if (++hops > max_hops) {
      errno = ELOOP;
      return -1;
    }
  }
  if (!at.is_open()) return -1;
  return fcntl(at.fd(), F_DUPFD_CLOEXEC, 3);
}

// What of the entries planted by another user in a sticky, world-writable folder is refused
// on the way to a local file.
enum class sticky_rule {
  off,              // nothing: the path is only looked up
  links,            // the links followed: a file to read, or a folder to store in
  links_and_files,  // those and a file or FIFO to be replaced: a destination
};

// Follows the links of PATH's last part into FOUND: its path, the folder of the last one,
// opened, and its name there. Stops at the process file system, whose entries are
// descriptors and magic links, not files. RULE refuses what was planted, naming PATH, in the
// file's place or in its folder's. False, with errno set, when a folder on the way cannot be
// opened or the links loop.
bool follow_links(const std::string& path, sticky_rule rule, local_target& found) {
  const bool checked = rule != sticky_rule::off;
  std::string at = path;
  found.folder =
      local_folder(open_checked_folder(AT_FDCWD, folder_of(path), "", checked), folder_of(path));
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
      if (rule == sticky_rule::links_and_files && !trusted &&
          (S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode))) {
        refuse(path, "owned by another user in a sticky, world-writable folder; not replaced");
      }
      return true;
    }
    if (checked && !trusted) refuse(path, planted_link);
    std::string text;
    if (!read_link(found.folder.fd(), found.name, text)) return true;
    // A relative link leads on from the folder it is in, wherever that folder is now.
    const bool absolute = text.starts_with("/");
    const std::string link_folder = folder_of(at);
    at = absolute ? text : link_folder + "/" + text;
    found.folder = local_folder(open_checked_folder(absolute ? AT_FDCWD : found.folder.fd(),
                                                    folder_of(text), link_folder, checked),
                                folder_of(at));
    found.name = last_part(text);
  }
  errno = ELOOP;
  return false;
}

// The number of this process's descriptor that PATH names once its links are followed, or -1.
int descriptor_named(const std::string& path) {
  local_target found;
  if (!follow_links(path, sticky_rule::off, found) || !found.through_proc) return -1;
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

local_target resolve_destination(const std::string& path) {
  if (path == "-") {
    // The run's standard output itself, whether or not the process file system is mounted.
    local_target found;
    found.path = platform::descriptor_path(STDOUT_FILENO);
    found.name = std::to_string(STDOUT_FILENO);
    found.own_descriptor = writable_copy(path, STDOUT_FILENO);
    found.own_number = STDOUT_FILENO;
    found.through_proc = true;
    return found;
  }
  local_target found;
  if (!follow_links(path, sticky_rule::links_and_files, found)) refuse(path, os_error(errno));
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

local_target resolve_source(const std::string& path) {
  local_target found;
  if (!follow_links(path, sticky_rule::links, found)) found.folder = local_folder();
  return found;
}

}  // namespace vantrel
