/*
 * Reads and writes one POSIX descriptor under a deadline, reporting each outcome as an io_result.
 * adopt() looks at the descriptor once and picks the strategy that read_some() and write_some()
 * then follow: poll before each call, or call first and poll only when nothing moves. Both wait
 * through await_again(), which remembers a wait cut by a signal so that the next call takes it up
 * again.
 */
#include "link/stream/descriptor_channel_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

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
  resume_read_ = resume_write_ = false;
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  // The file type is used only after fstat succeeded. A regular file or a terminal leaves this
  // false, so it is never polled ahead of a call.
  const bool stalls = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  socket_ = stalls && S_ISSOCK(info.st_mode);
  wait_first_ = stalls && flags >= 0 && (flags & O_NONBLOCK) == 0;
  way_ = socket_ ? write_way::socket : wait_first_ ? write_way::piece : write_way::direct;
}

std::error_code descriptor_channel::close() {
  std::error_code error;
  // An interrupted close is not reported as an error, and the number is forgotten either way: a
  // second close could hit a descriptor opened since under the same number.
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
      // Rounded up, so 0.4 ms left polls for 1 ms rather than timing out early; a deadline already
      // past gives 0, which still checks readiness once.
      const auto left = ceil<milliseconds>(*until - clock::now());
      wait_ms = static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
    }
    // A tick cuts the wait into slices; only the deadline itself times out.
    bool slice = false;
    if (tick && *tick) {
      tick->call_when_due();
      const auto until_tick = ceil<milliseconds>(tick->next() - clock::now());
      const int tick_ms = static_cast<int>(std::max<milliseconds::rep>(until_tick.count(), 0));
      // With 500 ms left and a tick due in 100, poll gets 100 and the loop goes round. On a tie
      // the deadline wins and the wait times out.
      if (wait_ms < 0 || tick_ms < wait_ms) {
        wait_ms = tick_ms;
        slice = true;
      }
    }
    pollfd watch{fd_, events, 0};
    const int n = ::poll(&watch, 1, wait_ms);
    if (n > 0) return {};  // ready, or an error condition the next call will report
    // Handed to the caller instead of retried, so that it regains control after a signal.
    if (n < 0 && errno == EINTR) return {io_status::interrupted};
    if (n < 0) return failed_with(errno);
    if (slice) continue;
    return {io_status::timed_out};
  }
}

io_result descriptor_channel::wait_readable(wait_deadline until) const {
  return await(POLLIN, until, nullptr);
}

ssize_t descriptor_channel::read_call(char* dest, std::size_t size) const {
  return socket_ ? ::recv(fd_, dest, size, MSG_DONTWAIT) : ::read(fd_, dest, size);
}

io_result descriptor_channel::await_again(short events, wait_deadline until, ticker* tick,
                                          bool& resume) const {
  const io_result ready = await(events, until, tick);
  // Any other outcome clears the flag, so a finished or timed-out wait is not taken up again.
  resume = ready.status == io_status::interrupted;
  return ready;
}

io_result descriptor_channel::read_some(char* dest, std::size_t size, wait_deadline until,
                                        ticker* tick) {
  ssize_t n;
  // After a signal cut the last wait, the wait goes on before the next read.
  for (bool wait = wait_first_ || std::exchange(resume_read_, false);; wait = wait_first_) {
    if (wait) {
      const io_result ready = await_again(POLLIN, until, tick, resume_read_);
      if (ready.status != io_status::done) return ready;
    }
    n = read_call(dest, size);
    if (n < 0 && errno == EINTR) continue;
    // Nothing there yet on a non-blocking descriptor: wait for it until the deadline.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A wait_first_ descriptor skips this wait because the next pass of the loop polls anyway.
      if (!wait_first_) {
        const io_result ready = await_again(POLLIN, until, tick, resume_read_);
        if (ready.status != io_status::done) return ready;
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
  for (bool wait = wait_first_ || std::exchange(resume_write_, false);; wait = wait_first_) {
    if (wait) {
      const io_result ready = await_again(POLLOUT, until, tick, resume_write_);
      if (ready.status != io_status::done) return ready;
    }
    const written went = write_now(fd_, way_, data.data(), data.size());
    if (went.error) return {io_status::failed, 0, went.error};
    // A short count is still done; the caller offers the rest in another call.
    if (went.count > 0) return {io_status::done, went.count};
    // It takes nothing now: a non-blocking descriptor is waited for until the deadline.
    if (!wait_first_) {
      const io_result ready = await_again(POLLOUT, until, tick, resume_write_);
      if (ready.status != io_status::done) return ready;
    }
  }
}

}  // namespace vantrel
