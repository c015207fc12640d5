#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "link/console/kept_text.h"
#include "link/console/own_terminal.h"
#include "link/platform/platform.h"
#include "link/platform/signal_descriptor_posix.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"
#include "link/signal/signal_hold_posix.h"

namespace vantrel {
namespace {

// Holds back the terminating signals, whose handler reads what is kept, and SIGTTOU, so that
// a write that slips past the check for a background run goes out instead of stopping it.
class still_moment {
 public:
  still_moment() {
    sigset_t set = terminating_signals();
    sigaddset(&set, SIGTTOU);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~still_moment() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  still_moment(const still_moment&) = delete;
  still_moment& operator=(const still_moment&) = delete;

 private:
  sigset_t old_{};
};

// Writes all of TEXT on FD, waiting as long as it takes; false when FD failed. Safe in a
// signal handler.
bool write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }

bool polls_writable(int fd) {
  pollfd room{fd, POLLOUT, 0};
  return poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) != 0;
}

}  // namespace

// What ends a wait when a terminating signal that is held back now comes (or is pending).
// With none held back, a signal ends the run at once and no wait needs it.
class held_signal_watch {
 public:
  held_signal_watch() {
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    sigemptyset(&held_);
    for (int s : terminating_signal_numbers) {
      if (sigismember(&blocked, s) == 1) {
        sigaddset(&held_, s);
        any_ = true;
      }
    }
    if (any_) fd_ = platform::signal_descriptor(held_);
  }
  ~held_signal_watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  held_signal_watch(const held_signal_watch&) = delete;
  held_signal_watch& operator=(const held_signal_watch&) = delete;

  bool any() const { return any_; }
  // Readable when one comes; -1 where the system gives no such descriptor.
  int fd() const { return fd_; }
  // How long a poll waits before came() is asked again: without a descriptor, a while.
  int poll_timeout() const { return fd_ >= 0 ? -1 : 50; }
  bool came() const {
    sigset_t pending;
    sigpending(&pending);
    for (int s : terminating_signal_numbers) {
      if (sigismember(&held_, s) == 1 && sigismember(&pending, s) == 1) return true;
    }
    return false;
  }

 private:
  sigset_t held_{};
  bool any_ = false;
  int fd_ = -1;
};

namespace {

// A stream's buffer swapped for BUFFER, its state kept: the swap alone would clear it.
std::streambuf* swap_buffer(std::ostream& stream, std::streambuf* buffer) {
  const std::ios::iostate state = stream.rdstate();
  std::streambuf* old = stream.rdbuf(buffer);
  stream.setstate(state);
  return old;
}

}  // namespace

kept_text_buffer::int_type kept_text_buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  return c;
}

std::streamsize kept_text_buffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  return n;
}

int kept_text_buffer::sync() {
  if (pending_.empty()) return 0;
  const bool written = text_.write(fd_, pending_);
  pending_.clear();
  return written ? 0 : -1;
}

void kept_text::start_keeping() {
  if (keeping_) return;
  std::cout.flush();
  old_out_ = swap_buffer(std::cout, &out_);
  old_err_ = swap_buffer(std::cerr, &err_);
  const still_moment still;
  keeping_ = true;
  interrupt::on_signal_write_kept_text(write_kept_at_signal, this);
}

void kept_text::stop_keeping() {
  if (!keeping_) return;
  std::deque<piece> rest;
  {
    // From here a signal writes nothing of it: it goes out below, waiting if it must.
    const still_moment still;
    keeping_ = false;
    interrupt::forget_on_signal_write_kept_text();
    rest.swap(kept_);
  }
  // With the signals held back for good, a wait that nothing ends would make the run
  // unkillable: a signal that comes ends the wait, and the text is dropped.
  const held_signal_watch signals;
  bool signalled = false;
  for (const piece& p : rest) signalled = signalled || !write_waiting(p.fd, p.text, signals);
  // Text given since the streams' last flush comes after what was kept.
  for (kept_text_buffer* buffer : {&out_, &err_}) {
    signalled = signalled || !write_waiting(buffer->fd(), buffer->pending(), signals);
    buffer->drop();
  }
  swap_buffer(std::cout, old_out_);
  swap_buffer(std::cerr, old_err_);
  for (route& r : routes_) {
    if (r.nonblocking >= 0) ::close(r.nonblocking);
    r = route{};
  }
}

bool kept_text::write(int fd, std::string_view text) {
  if (!keeping_) return write_all(fd, text);
  const still_moment still;
  if (!drain()) {
    keep(fd, text);
    return true;
  }
  const long n = write_some(fd, text);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < text.size()) keep(fd, text.substr(static_cast<std::size_t>(n)));
  return true;
}

bool kept_text::takes_now(int fd) {
  if (!keeping_) return polls_writable(fd);
  const still_moment still;
  if (!drain()) return false;
  const route& r = route_of(fd);
  if (r.regular) return true;
  if (r.terminal && writing_would_stop(fd)) return false;
  return polls_writable(fd);
}

void kept_text::write_kept_from_signal() const {
  for (const piece& p : kept_) write_all(p.fd, p.text.data(), p.text.size());
}

void kept_text::write_kept_at_signal(const void* text) {
  static_cast<const kept_text*>(text)->write_kept_from_signal();
}

kept_text::route& kept_text::route_of(int fd) {
  static route unknown{.known = true, .regular = true};
  if (fd < 0 || fd >= static_cast<int>(std::size(routes_))) return unknown;
  route& r = routes_[fd];
  if (r.known) return r;
  r.known = true;
  struct stat info {};
  // A descriptor that cannot be looked at fails its write at once.
  r.regular = fstat(fd, &info) != 0 || S_ISREG(info.st_mode);
  r.terminal = !r.regular && isatty(fd);
  // The same file opened anew: its own file description may be non-blocking without
  // changing the one the run shares with its shell and the other programs on the terminal.
  // Only a pipe or a terminal opens as the same file again: a pseudo-terminal's master would
  // open as a new pseudo-terminal, other devices may act on an open. Where no such open is
  // made, or it is refused, a poll tells whether a write would wait.
  const bool master = r.terminal && platform::is_pseudo_terminal_master(fd);
  if (S_ISFIFO(info.st_mode) || (r.terminal && !master)) {
    r.nonblocking = platform::reopen_descriptor(fd, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  }
  return r;
}

bool kept_text::write_waiting(int fd, std::string_view text, const held_signal_watch& signals) {
  if (text.empty()) return true;
  const route& r = route_of(fd);
  if (!signals.any() || r.regular) {
    write_all(fd, text);
    return true;
  }
  const int out = r.nonblocking >= 0 ? r.nonblocking : fd;
  while (!text.empty()) {
    pollfd wait[2] = {{out, POLLOUT, 0}, {signals.fd(), POLLIN, 0}};
    if (poll(wait, signals.fd() >= 0 ? 2 : 1, signals.poll_timeout()) < 0 && errno != EINTR) break;
    const short state = wait[0].revents;
    // Failed, or hung up with no room: it takes no more.
    if ((state & (POLLERR | POLLNVAL)) != 0 || (state & (POLLHUP | POLLOUT)) == POLLHUP) break;
    if ((state & POLLOUT) == 0) {
      // A signal ends only a wait: what goes at once has gone first.
      if (signals.came()) return false;
      continue;
    }
    // Without a non-blocking description of its own, what polls writable goes whole.
    if (r.nonblocking < 0) {
      write_all(fd, text);
      break;
    }
    const ssize_t n = ::write(out, text.data(), text.size());
    if (n > 0) {
      text.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      break;  // failed: the text is dropped, as a failed write's is
    }
  }
  return true;
}

long kept_text::write_some(int fd, std::string_view text) {
  const route& r = route_of(fd);
  if (r.regular) return write_all(fd, text) ? static_cast<long>(text.size()) : -1;
  if (r.terminal && writing_would_stop(fd)) return 0;
  if (r.nonblocking < 0) {
    if (!polls_writable(fd)) return 0;
    return write_all(fd, text) ? static_cast<long>(text.size()) : -1;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(r.nonblocking, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return -1;
    }
  }
  return static_cast<long>(done);
}

bool kept_text::drain() {
  while (!kept_.empty()) {
    piece& first = kept_.front();
    const long n = write_some(first.fd, first.text);
    if (n >= 0 && static_cast<std::size_t>(n) < first.text.size()) {
      first.text.erase(0, static_cast<std::size_t>(n));
      return false;
    }
    // Gone whole, or failed and dropped.
    kept_.pop_front();
  }
  return true;
}

void kept_text::keep(int fd, std::string_view text) {
  if (!kept_.empty() && kept_.back().fd == fd) {
    kept_.back().text.append(text);
  } else {
    kept_.push_back({fd, std::string(text)});
  }
}

}  // namespace vantrel
