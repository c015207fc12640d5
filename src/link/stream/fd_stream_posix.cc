/*
 * Runs a stream directly on a POSIX descriptor, with buffered output and input built on top.
 * adopt() classifies the descriptor, await() polls it within the time-out, and read_some() and
 * write_all() loop over single system calls, keeping failures in the flags and the first errno in
 * error_. Output waits in pending_ for flush(); input is served from the span between begin_ and
 * end_, which refill() renews once it is used up.
 */
#include "link/stream/fd_stream_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vantrel {

// Only a descriptor still open is closed, since close() on a closed stream counts as a failure.
fd_stream::~fd_stream() {
  if (is_open()) fd_stream::close();
}

// An open cut short by a signal is tried again. On failure only fail_ and error_ are set and fd_
// is left alone.
void fd_stream::open(const std::string& path, int flags, mode_t mode) {
  path_ = path;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail_ = true;
    error_ = errno;
    return;
  }
  adopt(fd, path);
}

void fd_stream::adopt(int fd, const std::string& path) {
  path_ = path;
  fd_ = fd;
  eof_ = fail_ = bad_ = timed_out_ = false;
  error_ = 0;
  struct stat info {};
  const int flags = fcntl(fd, F_GETFL);
  const bool stalls = fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
  socket_ = stalls && S_ISSOCK(info.st_mode);
  // Only a pipe, FIFO or socket in blocking mode needs a poll before each call, as the call itself
  // could block past the time-out. If the flags cannot be read, the descriptor is treated as one
  // that needs none.
  wait_first_ = stalls && flags >= 0 && (flags & O_NONBLOCK) == 0;
}

void fd_stream::close() {
  if (!is_open()) {
    fail_ = true;
    return;
  }
  // The descriptor is gone even when close reports an error; never retry it.
  if (::close(fd_) != 0 && errno != EINTR) record_failure(errno);
  fd_ = -1;
  trace_ = nullptr;
}

void fd_stream::record_failure(int error) {
  // The first errno is kept, because later failures are often only consequences of it.
  if (error_ == 0) error_ = error;
  bad_ = fail_ = true;
}

void fd_stream::fix_deadline() { fixed_deadline_ = clock::now() + timeout_; }

void fd_stream::set_tick(std::function<void()> tick, std::chrono::milliseconds every) {
  ticker_ = ticker({std::move(tick), every});
}

bool fd_stream::await(short events) {
  using std::chrono::ceil;
  using std::chrono::milliseconds;
  // Fixed before the loop, so neither signals nor ticks extend the wait. With a zero time-out the
  // value goes unused, as wait_ms becomes -1 below.
  clock::time_point deadline = fixed_deadline_.value_or(clock::now() + timeout_);
  for (;;) {
    auto left = ceil<milliseconds>(deadline - clock::now());
    int wait_ms = static_cast<int>(std::max<milliseconds::rep>(left.count(), 0));
    if (timeout_.count() == 0) wait_ms = -1;
    // A tick cuts the wait into slices; only the time-out's own end times out.
    bool slice = false;
    if (ticker_) {
      ticker_.call_when_due();
      const auto until_tick = ceil<milliseconds>(ticker_.next() - clock::now());
      const int tick_ms = static_cast<int>(std::max<milliseconds::rep>(until_tick.count(), 0));
      // Without a time-out wait_ms is -1 and the tick sets the slice. With 1000 ms left and a tick
      // due in 250, poll gets 250 and its expiry only starts the next round.
      if (wait_ms < 0 || tick_ms < wait_ms) {
        wait_ms = tick_ms;
        slice = true;
      }
    }
    pollfd watch{fd_, events, 0};
    int n = ::poll(&watch, 1, wait_ms);
    if (n > 0) return true;  // ready, or an error condition the next call will report
    // The signal is absorbed here, and the next round works out the time left from the same
    // deadline.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      record_failure(errno);
      return false;
    }
    if (slice) continue;
    timed_out_ = fail_ = true;
    return false;
  }
}

ssize_t fd_stream::read_call(char* dest, std::size_t size) const {
  return socket_ ? ::recv(fd_, dest, size, MSG_DONTWAIT) : ::read(fd_, dest, size);
}

// With a PIPE_BUF of 4096, 10000 bytes for a blocking pipe go out as 4096, 4096 and 1808, each
// after its own poll in write_all().
ssize_t fd_stream::write_call(std::string_view data) const {
  if (socket_) return ::send(fd_, data.data(), data.size(), MSG_DONTWAIT);
  // A pipe that poll finds writable has room for PIPE_BUF bytes; more could block.
  const std::size_t piece =
      wait_first_ ? std::min<std::size_t>(data.size(), PIPE_BUF) : data.size();
  return ::write(fd_, data.data(), piece);
}

std::size_t fd_stream::read_some(char* dest, std::size_t size) {
  if (!good()) {
    fail_ = true;
    return 0;
  }
  ssize_t n;
  for (;;) {
    // A false result needs no handling here: await() has already set the flags.
    if (wait_first_ && !await(POLLIN)) return 0;
    n = read_call(dest, size);
    if (n < 0 && errno == EINTR) continue;
    // Nothing there yet on a non-blocking descriptor: wait for it as the time-out allows.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_first_ && !await(POLLIN)) return 0;
      continue;
    }
    break;
  }
  if (n < 0) {
    record_failure(errno);
    return 0;
  }
  // The end of input sets fail_ too, so the caller sees a failed read; read_all() takes that back,
  // while eof_ stays and keeps good() false.
  if (n == 0) eof_ = fail_ = true;
  if (n > 0 && trace_) trace_->record(direction_, dest, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n);
}

std::string fd_stream::read_all(std::size_t limit) {
  std::string content;
  std::size_t chunk = std::min<std::size_t>(limit, 16 * 1024);
  // Stopping at the limit does not look for the end of input, so eof_ stays unset even if the file
  // is exactly that long.
  while (content.size() < limit) {
    std::size_t have = content.size();
    content.resize(std::min(limit, have + chunk));
    std::size_t n = read_some(content.data() + have, content.size() - have);
    content.resize(have + n);
    if (n == 0) {
      // Reaching the end of the file is what a complete read looks like.
      if (eof_ && !bad_) fail_ = false;
      break;
    }
  }
  return content;
}

void fd_stream::write_all(std::string_view data) {
  if (!good()) {
    fail_ = true;
    return;
  }
  // The whole write gets one time-out: a line that takes a byte now and then is still held.
  std::optional<clock::time_point> own = fixed_deadline_;
  // await() picks up this fixed deadline, so all its waits in the loop share one time-out. A
  // deadline the caller has fixed is kept.
  if (!fixed_deadline_ && timeout_.count() != 0) fix_deadline();
  while (!data.empty()) {
    if (wait_first_ && !await(POLLOUT)) break;
    ssize_t n = write_call(data);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_first_ && !await(POLLOUT)) break;
      continue;
    }
    if (n <= 0) {
      // errno means nothing after a call that returned 0, so EIO stands in for it.
      record_failure(n < 0 ? errno : EIO);
      break;
    }
    if (trace_) trace_->record(direction_, data.data(), static_cast<std::size_t>(n));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  fixed_deadline_ = own;
}

out_stream::~out_stream() {
  if (is_open()) close();
}

void out_stream::put(std::uint8_t byte) {
  write(std::string_view(reinterpret_cast<char*>(&byte), 1));
}

// Touches no descriptor, so a device error shows only at flush() or close().
void out_stream::write(std::string_view bytes) {
  if (!good()) {
    mark_failed();
    return;
  }
  pending_.append(bytes);
}

void out_stream::flush() {
  if (pending_.empty()) return;
  write_all(pending_);
  // A failed write leaves the stream bad; its pending bytes are not offered again.
  pending_.clear();
}

void out_stream::close() {
  // Has to come before the base close, which gives up the descriptor the pending bytes need.
  if (is_open()) flush();
  fd_stream::close();
}

bool in_stream::get(std::uint8_t& byte) {
  if (begin_ == end_ && !refill()) return false;
  byte = static_cast<std::uint8_t>(buffer_[begin_++]);
  return true;
}

std::size_t in_stream::take(char* dest, std::size_t size) {
  std::size_t n = read_some(dest, size);
  // Counted on arrival from the descriptor, so read-ahead bytes are included before a caller takes
  // them.
  received_ += n;
  return n;
}

std::size_t in_stream::read(char* dest, std::size_t size) {
  std::size_t copied = 0;
  while (copied < size) {
    // If 9900 bytes are wanted and the direct read brings 6000, the remaining 3900 are under the
    // threshold and go through the buffer.
    if (begin_ == end_ && size - copied >= direct_read_size) {
      // Nothing buffered and a large read: let the device fill DEST itself.
      std::size_t n = take(dest + copied, size - copied);
      if (n == 0) break;
      copied += n;
      continue;
    }
    if (begin_ == end_ && !refill()) break;
    std::size_t n = std::min(size - copied, end_ - begin_);
    std::memcpy(dest + copied, buffer_.get() + begin_, n);
    begin_ += n;
    copied += n;
  }
  return copied;
}

// Makes at most one descriptor read, and none while buffered bytes remain, so a short count does
// not mean the input has ended.
std::size_t in_stream::read_available(char* dest, std::size_t size) {
  if (size == 0) return 0;
  if (begin_ == end_) {
    if (size >= direct_read_size) return take(dest, size);
    if (!refill()) return 0;
  }
  const std::size_t n = std::min(size, end_ - begin_);
  std::memcpy(dest, buffer_.get() + begin_, n);
  begin_ += n;
  return n;
}

std::size_t in_stream::discard() {
  const std::size_t dropped = end_ - begin_;
  begin_ = end_ = 0;
  return dropped;
}

bool in_stream::refill() {
  // The buffer is allocated at the first refill, so a stream that makes only large reads never
  // needs it.
  if (!buffer_) buffer_.reset(new char[buffer_size]);
  begin_ = 0;
  end_ = take(buffer_.get(), buffer_size);
  return end_ > 0;
}

void in_stream::close() {
  // Read-ahead from the old descriptor must not be served after the stream is opened again.
  begin_ = end_ = 0;
  fd_stream::close();
}

}  // namespace vantrel
