#include "link/replacing_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "link/failure.h"
#include "link/interrupt.h"
#include "link/local_target.h"

namespace vantrel {
namespace {

constexpr int max_name_tries = 100;

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A file in FOLDER with no name, or -1 with errno set.
int open_unnamed(const std::string& folder) {
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
}

// The file system or the kernel has no unnamed files: a named one must do.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Six letters or digits that are hard to guess, as mkstemp makes.
std::string random_letters() {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    auto ticks = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(ticks);
      ticks = ticks * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string text;
  for (unsigned char b : bytes) text += letters[b % (sizeof letters - 1)];
  return text;
}

// Gives the unnamed file on FD the name NAME; -1, with errno set, where it cannot.
int link_unnamed(int fd, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // Without /proc, the descriptor itself may serve where the kernel allows it.
  if (errno != ENOENT) return -1;
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
}

}  // namespace

replacing_file::replacing_file(const std::string& path, const std::string& target,
                               const struct stat* old, fd_stream& file)
    : destination(path, old && old->st_size > 0),
      target_(target),
      file_(file),
      existed_(old != nullptr) {
  if (old) {
    mode_ = old->st_mode & 07777;
    owner_ = old->st_uid;
    group_ = old->st_gid;
  }
}

std::unique_ptr<replacing_file> replacing_file::make(const std::string& path,
                                                     const std::string& target,
                                                     const struct stat* old, fd_stream& file,
                                                     int& error) {
  std::unique_ptr<replacing_file> made(new replacing_file(path, target, old, file));
  const std::string folder = folder_of(target);
  int fd = open_unnamed(folder);
  if (fd >= 0) {
    made->unnamed_ = true;
  } else if (no_unnamed_files(errno)) {
    std::string name = folder + "/.vantrel-XXXXXX";
    fd = interrupt::make_removable_file(name.data());
    if (fd >= 0) made->temp_ = name;
  }
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  file.adopt(fd, path);
  // A file that would lose its owner or group is not to be replaced; the new file goes.
  if (old && !made->take_owner()) {
    error = errno;
    return nullptr;
  }
  return made;
}

replacing_file::~replacing_file() {
  if (file_.is_open()) file_.close();
  if (temp_.empty()) return;
  unlink(temp_.c_str());
  interrupt::forget_file();
}

bool replacing_file::take_owner() const {
  struct stat now {};
  if (fstat(file_.fd(), &now) != 0) return false;
  const uid_t owner = now.st_uid == owner_ ? static_cast<uid_t>(-1) : owner_;
  const gid_t group = now.st_gid == group_ ? static_cast<gid_t>(-1) : group_;
  if (owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1)) return true;
  return fchown(file_.fd(), owner, group) == 0;
}

mode_t replacing_file::kept_mode() const {
  constexpr mode_t set_ids = S_ISUID | S_ISGID;
  struct stat now {};
  if (fstat(file_.fd(), &now) != 0) return mode_ & ~set_ids;
  mode_t mode = mode_;
  if (now.st_uid != owner_) mode &= ~S_ISUID;
  if (now.st_gid != group_) mode &= ~S_ISGID;
  return mode;
}

void replacing_file::give_name() {
  const int fd = file_.fd();
  if (!existed_) {
    if (link_unnamed(fd, target_) == 0) {
      temp_ = target_;
      at_target_ = true;
      return;
    }
    // Made meanwhile by someone else: it is replaced, as a rename would.
    if (errno != EEXIST) cannot_store(os_error(errno), written_);
  }
  const std::string folder = folder_of(target_);
  for (int tries = 1;; ++tries) {
    std::string name = folder + "/.vantrel-" + random_letters();
    if (link_unnamed(fd, name) == 0) {
      temp_ = name;
      return;
    }
    if (errno != EEXIST || tries == max_name_tries) cannot_store(os_error(errno), written_);
  }
}

void replacing_file::write(std::string_view bytes) {
  if (bytes.empty()) return;
  file_.write_all(bytes);
  if (!file_.good()) cannot_store(os_error(file_.error()), written_ + bytes.size());
  written_ += bytes.size();
}

void replacing_file::store() {
  // The new file, which has the old one's owner and group, gets its permissions, then takes
  // its place in one step. Like rsync, it is not synced to the disk first: that would cost
  // as much time again as the transfer of a large file over a fast line.
  const int fd = file_.fd();
  if (fchmod(fd, existed_ ? kept_mode() : new_file_mode()) != 0) {
    cannot_store(os_error(errno), written_);
  }
  if (unnamed_) {
    // From its name on, no signal may stop the run before the rename.
    hold_signals_until_exit();
    give_name();
  }
  file_.close();
  if (file_.fail()) cannot_store(os_error(file_.error()), written_);
  hold_signals_until_exit();
  if (!at_target_ && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    cannot_store(os_error(errno), written_);
  }
  interrupt::forget_file();
  temp_.clear();
}

}  // namespace vantrel
