#include "link/destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/interrupt.h"
#include "link/link.h"

namespace vantrel {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw failure{path, reason, exit_status::setup};
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The path that PATH leads to through symbolic links, so that a link stays a link and its
// target gets the file. THROUGH_PROC tells a path that ends in the process file system, as
// /dev/stdout does: its target is a descriptor of the process, not a file to replace.
std::string follow_links(const std::string& path, bool& through_proc) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (at.starts_with("/proc/")) {
      through_proc = true;
      return at;
    }
    struct stat info {};
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    std::string text(4096, '\0');
    ssize_t n = readlink(at.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return at;
    text.resize(static_cast<std::size_t>(n));
    at = text.starts_with("/") ? text : folder_of(at) + "/" + text;
  }
  return at;  // a loop: the open reports it
}

// The descriptor that a path like /proc/self/fd/1 (where /dev/stdout leads) names, shared
// rather than opened anew: a pipe whose reader has gone cannot be opened again, and a file
// keeps its offset, so the fetched file follows what the run has written there. -1, with
// errno set, when the path names none that is open for writing.
int own_descriptor(const std::string& target) {
  constexpr std::string_view prefix = "/proc/self/fd/";
  if (!target.starts_with(prefix)) return -2;
  std::string number = target.substr(prefix.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 9) {
    return -2;
  }
  int fd = std::stoi(number);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

destination::destination(const std::string& path, const struct stat& device, fd_stream& file)
    : path_(path), file_(file) {
  bool through_proc = false;
  target_ = follow_links(path, through_proc);
  struct stat info {};
  existed_ = stat(target_.c_str(), &info) == 0;
  if (!existed_ && errno != ENOENT) refuse(path_, os_error(errno));
  if (existed_ && same_file(info, device)) refuse(path_, "is the serial device itself");

  if (through_proc) {
    int fd = own_descriptor(target_);
    if (fd == -1) refuse(path_, os_error(errno));
    if (fd >= 0) {
      file_.adopt(fd, path_);
      return;
    }
  }
  if (existed_) {
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
    // Tells whether the file may be written, without changing it.
    int fd = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) refuse(path_, os_error(errno));
    if (!S_ISREG(info.st_mode) || through_proc) {
      file_.adopt(fd, path_);
      return;
    }
    // Every name of a file with several links is to see the new content: write it in place.
    if (info.st_nlink > 1) {
      in_place_ = fd;
    } else {
      ::close(fd);
    }
  }
  int error = make_temp(folder_of(target_));
  if (error == 0) return;
  if (!existed_) refuse(path_, os_error(error));
  // No new file can be made beside it: the whole file is gathered in memory instead.
  if (in_place_ < 0) {
    in_place_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (in_place_ < 0) refuse(path_, os_error(errno));
  }
  file_.adopt(in_place_, path_);
  in_place_ = -1;
  truncate_ = true;
}

destination::~destination() {
  if (file_.is_open()) file_.close();
  if (in_place_ >= 0) ::close(in_place_);
  remove_temp();
}

int destination::make_temp(const std::string& folder) {
  std::string name = folder + "/.vantrel-XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  temp_ = name;
  remove_on_interrupt(temp_.c_str());
  file_.adopt(fd, path_);
  return 0;
}

void destination::remove_temp() {
  if (temp_.empty()) return;
  forget_file_on_interrupt();
  unlink(temp_.c_str());
  temp_.clear();
}

void destination::write(std::string_view data, std::size_t received) {
  file_.write_all(data);
  if (!file_.good()) cannot_store(os_error(file_.error()), received);
}

void destination::cannot_store(const std::string& reason, std::size_t received) const {
  throw failure{path_, reason + " after " + byte_count(received) + " of the file",
                exit_status::store};
}

void destination::store(const file_buffer& memory) {
  const int fd = file_.fd();
  if (!streams()) {
    if (truncate_ && ftruncate(fd, 0) != 0) cannot_store(os_error(errno), memory.size());
    memory.write_to(file_);
    if (!file_.good()) cannot_store(os_error(file_.error()), memory.size());
    file_.close();
    if (file_.fail()) cannot_store(os_error(file_.error()), memory.size());
    return;
  }

  const off_t size = lseek(fd, 0, SEEK_CUR);
  const std::size_t received = size < 0 ? 0 : static_cast<std::size_t>(size);
  if (in_place_ >= 0) {
    // Copy the received file over the shared one.
    if (ftruncate(in_place_, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
      cannot_store(os_error(errno), received);
    }
    fd_stream target;
    target.adopt(in_place_, path_);
    in_place_ = -1;
    std::string chunk(64 * 1024, '\0');
    for (;;) {
      ssize_t n = ::read(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) cannot_store(os_error(errno), received);
      if (n == 0) break;
      target.write_all(std::string_view(chunk.data(), static_cast<std::size_t>(n)));
      if (!target.good()) cannot_store(os_error(target.error()), received);
    }
    target.close();
    if (target.fail()) cannot_store(os_error(target.error()), received);
    return;
  }

  // The new file gets the old one's owner and permissions, then takes its place in one step.
  // Like rsync, it is not synced to the disk first: that would cost as much time again as
  // the transfer of a large file over a fast line.
  if (existed_) (void)!fchown(fd, owner_, group_);
  if (fchmod(fd, existed_ ? mode_ : new_file_mode()) != 0) cannot_store(os_error(errno), received);
  file_.close();
  if (file_.fail()) cannot_store(os_error(file_.error()), received);
  if (rename(temp_.c_str(), target_.c_str()) != 0) cannot_store(os_error(errno), received);
  forget_file_on_interrupt();
  temp_.clear();
}

}  // namespace vantrel
