#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "link/console/kept_text.h"
#include "link/console/own_terminal_posix.h"
#include "link/platform/platform.h"
#include "link/platform/signal_descriptor_posix.h"
#include "link/platform/write_now_posix.h"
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
    sigset_t held;
    sigemptyset(&held);
    for (int s : terminating_signal_numbers) {
      if (sigismember(&blocked, s) == 1) {
        sigaddset(&held, s);
        any_ = true;
      }
    }
    if (any_) fd_ = platform::signal_descriptor(held);
  }
  ~held_signal_watch() {
    if (fd_ >= 0) ::close(fd_);
  }
  held_signal_watch(const held_signal_watch&) = delete;
  held_signal_watch& operator=(const held_signal_watch&) = delete;

  bool any() const { return any_; }
  // What ends a wait for room: one of them pending, held back as they are, told by a
  // descriptor that turns readable when one comes where the system gives one.
  wait_ends ends() const {
    return {.deadline = {}, .signals = terminating_signal_numbers, .signal_fd = fd_};
  }

 private:
  bool any_ = false;
  // Readable when one of them comes; -1: none.
  int fd_ = -1;
};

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
  if (!keeping_) return write_blocking(fd, text.data(), text.size());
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
  for (const piece& p : kept_) write_blocking(p.fd, p.text.data(), p.text.size());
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
    write_blocking(fd, text.data(), text.size());
    return true;
  }
  const int out = r.nonblocking >= 0 ? r.nonblocking : fd;
  const wait_ends ends = signals.ends();
  while (!text.empty()) {
    const room found = wait_for_room(out, ends);
    if (found == room::failed) break;
    if (found == room::signalled) return false;
    if (found != room::some) continue;
    // Without a non-blocking description of its own, what polls writable goes whole.
    if (r.nonblocking < 0) {
      write_blocking(fd, text.data(), text.size());
      break;
    }
    const written went = write_now(out, write_way::direct, text.data(), text.size());
    // Failed: the text is dropped, as a failed write's is.
    if (went.error) break;
    text.remove_prefix(went.count);
  }
  return true;
}

long kept_text::write_some(int fd, std::string_view text) {
  const route& r = route_of(fd);
  if (r.regular)
    return write_blocking(fd, text.data(), text.size()) ? static_cast<long>(text.size()) : -1;
  if (r.terminal && writing_would_stop(fd)) return 0;
  if (r.nonblocking < 0) {
    if (!polls_writable(fd)) return 0;
    return write_blocking(fd, text.data(), text.size()) ? static_cast<long>(text.size()) : -1;
  }
  const written went = write_what_goes(r.nonblocking, write_way::direct, text.data(), text.size());
  return went.error ? -1 : static_cast<long>(went.count);
}

}  // namespace vantrel
