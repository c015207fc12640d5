#include "link/trace/trace_file_posix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/file_identity.h"
#include "link/path/file_identity_posix.h"
#include "link/platform/platform.h"

namespace vantrel {
namespace {

// True when FILE and OTHER are one file, or one character device under two names.
bool same_file(const struct stat& file, const struct stat& other) {
  if (S_ISCHR(file.st_mode) && S_ISCHR(other.st_mode)) return file.st_rdev == other.st_rdev;
  return file.st_dev == other.st_dev && file.st_ino == other.st_ino;
}

// True when FILE is the file of standard output or standard error, where the console writes.
bool console_file(const struct stat& file) {
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && same_file(file, info)) return true;
  }
  return false;
}

// Refuses PATH, whose status is FILE, when it is the serial DEVICE or one of LOCAL_FILES.
void refuse_device_or_local_file(const std::string& path, const struct stat& file,
                                 std::string_view device,
                                 const std::vector<std::string>& local_files) {
  struct stat info {};
  if (::stat(std::string(device).c_str(), &info) == 0)
    refuse_the_device_itself(path, identity_of(file), identity_of(info));
  for (const auto& local : local_files) {
    if (::stat(local.c_str(), &info) == 0 && same_file(file, info)) {
      refuse(path, "is the run's local file; give the trace a file of its own");
    }
  }
}

// Refuses PATH, whose status is FILE, an existing entry of FOLDER, when another user put it
// in a sticky, world-writable FOLDER since the path was checked.
void refuse_planted_since(const std::string& path, const struct stat& file, int folder) {
  struct stat info {};
  if (fstat(folder, &info) != 0 || (info.st_mode & S_ISVTX) == 0 || (info.st_mode & S_IWOTH) == 0) {
    return;
  }
  if (file.st_uid != geteuid() && file.st_uid != info.st_uid) {
    refuse(path, "owned by another user in a sticky, world-writable folder; not replaced");
  }
}

using opened_file = trace_file::opened;

// Not blocking: a FIFO without a reader is refused rather than waited for.
constexpr int write_flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The run's own descriptor OWN, its number NUMBER, as the trace: written where it stands,
// from its offset, as its flags say. A pipe or a terminal is opened anew, where it can be, so
// that its description of its own may be non-blocking without changing the one the run shares
// with its shell; a pseudo-terminal's master would open as another one.
opened_file own_stream(int own, int number) {
  opened_file file{.fd = own};
  struct stat info {};
  if (fstat(own, &info) != 0 || S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return file;
  if (S_ISSOCK(info.st_mode)) {
    file.how = write_way::socket;
    return file;
  }
  file.how = write_way::polled;
  const bool terminal = isatty(own) == 1 && !platform::is_pseudo_terminal_master(own);
  if (!S_ISFIFO(info.st_mode) && !terminal) return file;
  const int anew = platform::reopen_descriptor(number, write_flags);
  if (anew < 0) return file;
  ::close(own);
  return {.fd = anew};
}

// Opens PATH, which TARGET resolved, for the trace: the run's own descriptor as it stands, a
// new file made in the folder found, or the file there, not following a link put there since.
opened_file open_file(const std::string& path, const local_target& target) {
  if (target.own_descriptor >= 0) return own_stream(target.own_descriptor, target.own_number);
  opened_file file;
  if (!target.folder.is_open() || target.through_proc) {
    do {
      file.fd = ::open(path.c_str(), write_flags);
    } while (file.fd < 0 && errno == EINTR);
  } else {
    // Made anew, or, when something stands there already, opened as it is; a file that is
    // removed in between is made again.
    const int at = target.folder.fd();
    const char* name = target.name.c_str();
    for (int tries = 0; tries < 100 && file.fd < 0; ++tries) {
      file.fd = ::openat(at, name, write_flags | O_NOFOLLOW | O_CREAT | O_EXCL, 0666);
      file.made = file.fd >= 0;
      if (file.fd >= 0 || errno == EINTR) continue;
      if (errno != EEXIST) break;
      file.fd = ::openat(at, name, write_flags | O_NOFOLLOW);
      if (file.fd < 0 && errno != ENOENT && errno != EINTR) break;
    }
    file.found = file.fd >= 0 && !file.made;
  }
  file.emptied = !file.made;
  if (file.fd < 0) refuse(path, os_error(errno));
  return file;
}

// Removes NAME from FOLDER when it is still the file FILE that the run made there.
void remove_made(int folder, const std::string& name, const struct stat& file) {
  struct stat now {};
  if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == file.st_dev &&
      now.st_ino == file.st_ino) {
    ::unlinkat(folder, name.c_str(), 0);
  }
}

}  // namespace

trace_file::trace_file(const std::string& path, std::string_view device,
                       const std::vector<std::string>& local_files)
    // A link or a file that another user planted in a sticky, world-writable folder is
    // refused, as for the received file; the file is then opened in the folder found, not
    // following a link put there since.
    // ("-" is a file of that name here, not standard output.)
    : target_(path.empty() ? local_target{} : resolve_destination(path == "-" ? "./-" : path)),
      file_(open_file(path, target_)) {
  try {
    if (fstat(file_.fd, &made_) != 0) refuse(path, os_error(errno));
    known_ = true;
    if (file_.found) refuse_planted_since(path, made_, target_.folder.fd());
    refuse_device_or_local_file(path, made_, device, local_files);
    // Emptied only now: a file to send that the trace's path named stays whole.
    if (file_.emptied && S_ISREG(made_.st_mode) && ftruncate(file_.fd, 0) != 0) {
      refuse(path, os_error(errno));
    }
  } catch (...) {
    undo();
    throw;
  }
}

trace_file::~trace_file() {
  if (file_.fd >= 0) undo();
}

bool trace_file::console() const { return console_file(made_); }

int trace_file::keep() {
  const int fd = file_.fd;
  file_.fd = -1;
  return fd;
}

void trace_file::undo() {
  ::close(file_.fd);
  file_.fd = -1;
  if (file_.made && known_) remove_made(target_.folder.fd(), target_.name, made_);
}

}  // namespace vantrel
