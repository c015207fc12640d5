#include "link/store/local_open_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/local_target_posix.h"
#include "link/platform/platform.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {
namespace {

using clock = std::chrono::steady_clock;

bool is_fifo(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISFIFO(info.st_mode);
}

bool is_fifo(int folder, const std::string& name, int flags) {
  struct stat info {};
  return fstatat(folder, name.c_str(), &info, flags) == 0 && S_ISFIFO(info.st_mode);
}

// What waits on the program at FD's other end: a "FIFO", a "pipe" or a "socket".
std::string kind_of(int fd) {
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) return "socket";
  return platform::is_unnamed_pipe(fd) ? "pipe" : "FIFO";
}

// Anything but a FIFO goes back to blocking, as it would have opened. 0, or the errno.
int block_unless_fifo(int fd) {
  if (is_fifo(fd)) return 0;
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? 0 : errno;
}

// Waits for FD's first bytes or its end until DEADLINE (none: for ever). False when neither
// came.
bool await_first_writer(int fd, std::optional<clock::time_point> deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - clock::now());
      wait_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
    // A FIFO that no writer has opened yet reports no hang-up: poll waits for one to come.
    pollfd watch{fd, POLLIN, 0};
    const int n = ::poll(&watch, 1, wait_ms);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    // An error of poll is left to the first read, which reports it.
    return n < 0;
  }
}

}  // namespace

std::string writer_gone_quiet(const fd_stream& file) {
  return "no program wrote to this " + kind_of(file.fd()) + " for " + seconds_text(file.timeout());
}

int open_for_writing(int folder, const std::string& name, bool follow, std::string_view object) {
  for (;;) {
    const int fd =
        ::openat(folder, name.c_str(),
                 O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd >= 0) {
      if (const int error = block_unless_fifo(fd); error != 0) {
        ::close(fd);
        refuse(object, os_error(error));
      }
      return fd;
    }
    const int error = errno;
    if (error == EINTR) continue;
    // ENXIO is also what a device with no driver behind it answers.
    if (error == ENXIO && is_fifo(folder, name, follow ? 0 : AT_SYMLINK_NOFOLLOW)) return -1;
    refuse(object, os_error(error));
  }
}

int open_fifo_once_read(int folder, const std::string& name, bool follow, const struct stat& found,
                        std::string& reason) {
  const auto same = [&](const struct stat& info) {
    return S_ISFIFO(info.st_mode) && info.st_dev == found.st_dev && info.st_ino == found.st_ino;
  };
  const std::string replaced = "is no longer the FIFO it was";
  struct stat info {};
  if (fstatat(folder, name.c_str(), &info, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    reason = os_error(errno);
    return -1;
  }
  if (!same(info)) {
    reason = replaced;
    return -1;
  }
  int fd;
  do {
    fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    reason = os_error(errno);
    return -1;
  }
  // Another file put in its place between the look and the open is not written.
  if (fstat(fd, &info) != 0 || !same(info)) {
    ::close(fd);
    reason = replaced;
    return -1;
  }
  return fd;
}

void open_for_reading(fd_stream& file, const std::string& path) {
  constexpr int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  const local_target source = resolve_source(path);
  if (source.folder.is_open() && !source.through_proc && !source.name.empty()) {
    // In the folder it was found in; a link put in its place meanwhile is not followed.
    const int fd = ::openat(source.folder.fd(), source.name.c_str(), flags | O_NOFOLLOW);
    if (fd < 0) refuse(path, os_error(errno));
    file.adopt(fd, path);
  } else {
    file.open(path, flags);
  }
  if (!file.good()) refuse(path, os_error(file.error()));
  if (const int error = block_unless_fifo(file.fd()); error != 0) refuse(path, os_error(error));
  if (!is_fifo(file.fd()) || platform::is_unnamed_pipe(file.fd())) return;
  std::optional<clock::time_point> deadline;
  if (file.timeout().count() != 0) deadline = clock::now() + file.timeout();
  if (!await_first_writer(file.fd(), deadline)) {
    refuse(path, writer_gone_quiet(file));
  }
}

}  // namespace vantrel
