#include "link/platform/write_now_posix.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace vantrel {
namespace {

std::error_code system_error_of(int error) { return {error, std::system_category()}; }

// One write of DATA to FD as WAY says: the system's answer.
ssize_t write_once(int fd, write_way way, const char* data, std::size_t size) {
  switch (way) {
    case write_way::direct:
      return ::write(fd, data, size);
    case write_way::socket:
      return ::send(fd, data, size, MSG_DONTWAIT);
    case write_way::polled: {
      // A failed or hung-up descriptor is written, for its error.
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, 0) == 0) {
        errno = EAGAIN;
        return -1;
      }
      return write_once(fd, write_way::piece, data, size);
    }
    case write_way::piece:
      // What polls writable takes this much at once.
      return ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
  }
  return ::write(fd, data, size);
}

// How long one step of a wait for room lasts, in milliseconds for poll (-1: until it ends).
int step_ms(const wait_ends& ends) {
  if (!ends.signals.empty() && ends.signal_fd < 0) return 50;
  if (!ends.deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*ends.deadline -
                                                                 std::chrono::steady_clock::now());
  return static_cast<int>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, std::numeric_limits<int>::max()));
}

}  // namespace

written write_now(int fd, write_way way, const char* data, std::size_t size) {
  for (;;) {
    const ssize_t n = write_once(fd, way, data, size);
    if (n > 0) return {.count = static_cast<std::size_t>(n), .error = {}};
    if (n == 0) return {.count = 0, .error = system_error_of(EIO)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
    return {.count = 0, .error = system_error_of(errno)};
  }
}

written write_what_goes(int fd, write_way way, const char* data, std::size_t size) {
  written all;
  while (all.count < size) {
    const written went = write_now(fd, way, data + all.count, size - all.count);
    if (went.error) return {.count = all.count, .error = went.error};
    if (went.count == 0) break;
    all.count += went.count;
  }
  return all;
}

bool write_blocking(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool signal_pending(std::span<const int> signals) {
  if (signals.empty()) return false;
  sigset_t pending;
  sigpending(&pending);
  for (const int s : signals) {
    if (sigismember(&pending, s) == 1) return true;
  }
  return false;
}

room wait_for_room(int fd, const wait_ends& ends) {
  pollfd wait[2] = {{fd, POLLOUT, 0}, {ends.signal_fd, POLLIN, 0}};
  const int n = poll(wait, ends.signal_fd >= 0 ? 2 : 1, step_ms(ends));
  if (n < 0 && errno != EINTR) return room::failed;
  const short state = n > 0 ? wait[0].revents : 0;
  // Failed, or hung up with no room: it takes no more.
  if ((state & (POLLERR | POLLNVAL)) != 0 || (state & (POLLHUP | POLLOUT)) == POLLHUP) {
    return room::failed;
  }
  if ((state & POLLOUT) != 0) return room::some;
  // A signal ends only a wait: what goes at once has gone first.
  if (signal_pending(ends.signals)) return room::signalled;
  if (ends.deadline && std::chrono::steady_clock::now() >= *ends.deadline) return room::timed_out;
  return room::none_yet;
}

}  // namespace vantrel
