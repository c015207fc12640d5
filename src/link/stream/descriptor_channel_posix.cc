#include "link/stream/descriptor_channel_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace vantrel {
namespace {

std::error_code os_code(int error) { return {error, std::system_category()}; }

io_result failed_with(int error) { return {io_status::failed, 0, os_code(error)}; }

}  // namespace

descriptor_channel::~descriptor_channel() {
  if (is_open()) close();
}

std::error_code descriptor_channel::open(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_code(errno);
  adopt(fd);
  return {};
}

void descriptor_channel::adopt(int fd) {
  fd_ = fd;
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  const bool stalls = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  socket_ = stalls && S_ISSOCK(info.st_mode);
  wait_first_ = stalls && flags >= 0 && (flags & O_NONBLOCK) == 0;
}

std::error_code descriptor_channel::close() {
  std::error_code error;
  if (::close(fd_) != 0 && errno != EINTR) error = os_code(errno);
  fd_ = -1;
  return error;
}

io_result descriptor_channel::await(short events, wait_deadline until, ticker* tick) const {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  using clock = std::chrono::steady_clock;
  for (;;) {
    int wait_ms = -1;
    if (until) {
      const auto left = ceil<milliseconds>(*until - clock::now());
      wait_ms = static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
    }
    // A tick cuts the wait into slices; only the deadline itself times out.
    bool slice = false;
    if (tick && *tick) {
      tick->call_when_due();
      const auto until_tick = ceil<milliseconds>(tick->next() - clock::now());
      const int tick_ms = static_cast<int>(std::max<milliseconds::rep>(until_tick.count(), 0));
      if (wait_ms < 0 || tick_ms < wait_ms) {
        wait_ms = tick_ms;
        slice = true;
      }
    }
    pollfd watch{fd_, events, 0};
    const int n = ::poll(&watch, 1, wait_ms);
    if (n > 0) return {};  // ready, or an error condition the next call will report
    if (n < 0 && errno == EINTR) return {io_status::interrupted};
    if (n < 0) return failed_with(errno);
    if (slice) continue;
    return {io_status::timed_out};
  }
}

ssize_t descriptor_channel::read_call(char* dest, std::size_t size) const {
  return socket_ ? ::recv(fd_, dest, size, MSG_DONTWAIT) : ::read(fd_, dest, size);
}

ssize_t descriptor_channel::write_call(std::string_view data) const {
  if (socket_) return ::send(fd_, data.data(), data.size(), MSG_DONTWAIT);
  // A pipe that poll finds writable has room for PIPE_BUF bytes; more could block.
  const std::size_t piece =
      wait_first_ ? std::min<std::size_t>(data.size(), PIPE_BUF) : data.size();
  return ::write(fd_, data.data(), piece);
}

io_result descriptor_channel::read_some(char* dest, std::size_t size, wait_deadline until,
                                        ticker* tick) {
  ssize_t n;
  for (;;) {
    if (wait_first_) {
      if (const io_result ready = await(POLLIN, until, tick); ready.status != io_status::done) {
        return ready;
      }
    }
    n = read_call(dest, size);
    if (n < 0 && errno == EINTR) continue;
    // Nothing there yet on a non-blocking descriptor: wait for it until the deadline.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_first_) {
        if (const io_result ready = await(POLLIN, until, tick); ready.status != io_status::done) {
          return ready;
        }
      }
      continue;
    }
    break;
  }
  if (n < 0) return failed_with(errno);
  if (n == 0) return {io_status::end};
  return {io_status::done, static_cast<std::size_t>(n)};
}

io_result descriptor_channel::write_some(std::string_view data, wait_deadline until, ticker* tick) {
  for (;;) {
    if (wait_first_) {
      if (const io_result ready = await(POLLOUT, until, tick); ready.status != io_status::done) {
        return ready;
      }
    }
    const ssize_t n = write_call(data);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_first_) {
        if (const io_result ready = await(POLLOUT, until, tick); ready.status != io_status::done) {
          return ready;
        }
      }
      continue;
    }
    if (n < 0) return failed_with(errno);
    return {io_status::done, static_cast<std::size_t>(n)};
  }
}

}  // namespace vantrel
