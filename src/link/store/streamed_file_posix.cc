#include "link/store/streamed_file_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

#include "link/base/message.h"
#include "link/console/own_terminal_posix.h"
#include "link/platform/platform.h"
#include "link/store/local_open_posix.h"

namespace vantrel {
namespace {

// What is kept is moved up once this much of it has gone.
constexpr std::size_t compact_after = 1024 * 1024;

// A terminal that polls writable takes this much at least without waiting.
constexpr std::size_t terminal_room = 256;

bool polls_writable(int fd) {
  pollfd room{fd, POLLOUT, 0};
  return ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0;
}

}  // namespace

streamed_file::streamed_file(const std::string& path, fd_stream& file)
    : destination(path, false), file_(file) {
  const int fd = file_.fd();
  struct stat info {};
  if (fstat(fd, &info) != 0) return;
  socket_ = S_ISSOCK(info.st_mode);
  terminal_ = isatty(fd) == 1;
  const int flags = fcntl(fd, F_GETFL);
  waits_itself_ = flags >= 0 && (flags & O_NONBLOCK) != 0;
  // The same file opened anew, so that its own description may be non-blocking without
  // changing the one the run shares with its shell: a pipe or a terminal. A pseudo-terminal's
  // master would open as a new pseudo-terminal.
  const bool master = terminal_ && platform::is_pseudo_terminal_master(fd);
  if (!waits_itself_ && (S_ISFIFO(info.st_mode) || (terminal_ && !master))) {
    nonblocking_ = platform::reopen_descriptor(fd, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
}

streamed_file::streamed_file(const std::string& path, fd_stream& file, unopened_fifo fifo)
    : destination(path, false), file_(file), unopened_(std::move(fifo)) {}

streamed_file::~streamed_file() {
  if (nonblocking_ >= 0) ::close(nonblocking_);
  if (file_.is_open()) file_.close();
}

void streamed_file::write(std::string_view bytes) {
  received_ += bytes.size();
  // A reader that has gone takes nothing more; the failure is told at the store.
  if (error_ != 0) return;
  try {
    kept_.append(bytes);
  } catch (const std::bad_alloc&) {
    cannot_store("out of memory", received_);
  }
  write_now();
}

void streamed_file::store(outcome_hold& final) {
  // A FIFO not open yet takes the whole file after the line.
  if (unopened_) return;
  write_now();
  if (error_ != 0) cannot_store(os_error(error_), received_);
  if (written_ == kept_.size()) finish(final);
}

void streamed_file::write_rest(outcome_hold& final) {
  if (unopened_) {
    std::string reason;
    const int opened = open_fifo_once_read(unopened_->folder.fd(), unopened_->name,
                                           unopened_->follow, unopened_->found, reason);
    if (opened < 0) cannot_store(reason, received_);
    file_.adopt(opened, path());
    unopened_.reset();
  }
  if (!file_.is_open()) return;
  const int fd = file_.fd();
  while (written_ < kept_.size()) {
    const ssize_t n = ::write(fd, kept_.data() + written_, kept_.size() - written_);
    if (n > 0) {
      written_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      (void)::poll(&room, 1, -1);
      continue;
    }
    cannot_store(os_error(n < 0 ? errno : EIO), received_);
  }
  finish(final);
}

void streamed_file::write_now() {
  if (unopened_) return;
  while (written_ < kept_.size()) {
    const long n = write_some(std::string_view(kept_).substr(written_));
    if (n <= 0) break;
    written_ += static_cast<std::size_t>(n);
  }
  if (error_ != 0 || written_ == kept_.size()) {
    kept_.clear();
    written_ = 0;
  } else if (written_ >= compact_after && written_ >= kept_.size() / 2) {
    kept_.erase(0, written_);
    written_ = 0;
  }
}

long streamed_file::write_some(std::string_view text) {
  const int fd = file_.fd();
  if (terminal_ && writing_would_stop(fd)) return 0;
  ssize_t n;
  do {
    if (socket_) {
      n = ::send(fd, text.data(), text.size(), MSG_DONTWAIT);
    } else if (nonblocking_ >= 0 || waits_itself_) {
      n = ::write(nonblocking_ >= 0 ? nonblocking_ : fd, text.data(), text.size());
    } else if (polls_writable(fd)) {
      // With no description of its own, only what surely goes without waiting.
      const std::size_t room = terminal_ ? terminal_room : PIPE_BUF;
      n = ::write(fd, text.data(), std::min(text.size(), room));
    } else {
      return 0;
    }
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
  error_ = errno;
  return -1;
}

void streamed_file::finish(outcome_hold& final) {
  // The reader sees the end once both descriptions are closed.
  if (nonblocking_ >= 0) ::close(nonblocking_);
  nonblocking_ = -1;
  file_.close();
  if (file_.fail()) cannot_store(os_error(file_.error()), received_);
  final.begin();
}

}  // namespace vantrel
