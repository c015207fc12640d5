#include "link/store/replacing_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/local_target_posix.h"
#include "link/platform/platform.h"
#include "link/signal/interrupt_posix.h"

namespace vantrel {
namespace {

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// A file in FOLDER with no name, or -1 with errno set.
int open_unnamed(const local_folder& folder) {
  return platform::open_unnamed_file(folder.fd(), ".", 0600);
}

// The file system or the kernel has no unnamed files: a named one must do.
bool no_unnamed_files(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A fresh name for the new file: hidden, and telling the run that made it.
std::string temporary_name() { return fresh_name(".vantrel-" + std::to_string(getpid()) + "-"); }

// Gives the unnamed file on FD the name NAME in FOLDER; -1, with errno set, where it cannot.
int link_unnamed(int fd, const local_folder& folder, const std::string& name) {
  return platform::link_unnamed_file(fd, folder.fd(), name.c_str());
}

}  // namespace

replacing_file::replacing_file(const std::string& path, const std::string& name,
                               const struct stat* old, fd_stream& file)
    : destination(path, old && old->st_size > 0),
      name_(name),
      file_(file),
      existed_(old != nullptr) {
  if (old) {
    mode_ = old->st_mode & 07777;
    owner_ = old->st_uid;
    group_ = old->st_gid;
  }
}

std::unique_ptr<replacing_file> replacing_file::make(const setup& given, std::error_code& error) {
  const struct stat* old = given.old;
  std::unique_ptr<replacing_file> made(new replacing_file(given.path, given.name, old, given.file));
  made->keep_existing_ = given.keep_existing && !old;
  made->folder_ = given.folder.duplicate();
  int fd = made->folder_.is_open() ? open_unnamed(made->folder_) : -1;
  if (fd >= 0) {
    made->unnamed_ = true;
  } else if (made->folder_.is_open() && no_unnamed_files(errno)) {
    fd = made->make_named();
  }
  if (fd < 0) {
    error = std::error_code(errno, std::system_category());
    return nullptr;
  }
  given.file.adopt(fd, given.path);
  // A file that would lose its owner or group is not to be replaced; the new file goes.
  if (old && !made->take_owner()) {
    error = std::error_code(errno, std::system_category());
    return nullptr;
  }
  return made;
}

replacing_file::~replacing_file() {
  if (file_.is_open()) file_.close();
  if (temp_.empty()) return;
  unlinkat(folder_.fd(), temp_.c_str(), 0);
  interrupt::forget_on_signal_file();
}

int replacing_file::make_named() {
  for (int tries = 1;; ++tries) {
    std::string name = temporary_name();
    const int fd = interrupt::make_removable_file(folder_.fd(), name);
    if (fd >= 0) {
      temp_ = name;
      return fd;
    }
    if (errno != EEXIST || tries == max_name_tries) return -1;
  }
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
    if (link_unnamed(fd, folder_, name_) == 0) {
      temp_ = name_;
      at_target_ = true;
      return;
    }
    // Made meanwhile by someone else: it is replaced, as a rename would, unless it is kept.
    if (errno != EEXIST) cannot_store(os_error(errno), written_);
    if (keep_existing_) made_meanwhile();
  }
  for (int tries = 1;; ++tries) {
    std::string name = temporary_name();
    if (link_unnamed(fd, folder_, name) == 0) {
      temp_ = name;
      return;
    }
    if (errno != EEXIST || tries == max_name_tries) cannot_store(os_error(errno), written_);
  }
}

void replacing_file::made_meanwhile() const {
  fail(path(),
       "made meanwhile by another program, and --no-clobber keeps it; the " + byte_count(written_) +
           " fetched were not stored",
       exit_status::store);
}

void replacing_file::rename_to_free_name() {
  const int folder = folder_.fd();
  if (platform::rename_no_replace_at(folder, temp_.c_str(), name_.c_str()) == 0) return;
  if (errno == EEXIST) made_meanwhile();
  if (errno != EOPNOTSUPP && errno != EINVAL) cannot_store(os_error(errno), written_);
  // A second link takes the name only while it is free; the new file's own goes then.
  if (linkat(folder, temp_.c_str(), folder, name_.c_str(), 0) != 0) {
    if (errno == EEXIST) made_meanwhile();
    cannot_store(os_error(errno), written_);
  }
  unlinkat(folder, temp_.c_str(), 0);
}

void replacing_file::write(std::string_view bytes) {
  if (bytes.empty()) return;
  file_.write_all(bytes);
  if (!file_.good()) cannot_store(os_error(file_.error()), written_ + bytes.size());
  written_ += bytes.size();
}

void replacing_file::store(outcome_hold& final) {
  // The new file, which has the old one's owner and group, gets its permissions, then takes
  // its place in one step. Like rsync, it is not synced to the disk first: that would cost
  // as much time again as the transfer of a large file over a fast line.
  const int fd = file_.fd();
  if (fchmod(fd, existed_ ? kept_mode() : new_file_mode()) != 0) {
    cannot_store(os_error(errno), written_);
  }
  if (unnamed_) {
    // From its name on, no signal may stop the run before the rename.
    final.begin();
    give_name();
  }
  file_.close();
  if (file_.fail()) cannot_store(os_error(file_.error()), written_);
  final.begin();
  if (!at_target_ && keep_existing_) {
    rename_to_free_name();
  } else if (!at_target_ &&
             renameat(folder_.fd(), temp_.c_str(), folder_.fd(), name_.c_str()) != 0) {
    cannot_store(os_error(errno), written_);
  }
  interrupt::forget_on_signal_file();
  temp_.clear();
}

}  // namespace vantrel
