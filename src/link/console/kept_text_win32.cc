// clang-format off
#include <windows.h>
// clang-format on
#include <io.h>

#include <cstddef>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "link/console/kept_text.h"
#include "link/signal/interrupt.h"

// On Windows a console has no background that a write would stop, and there is no write to a
// pipe that returns at once with what it took. So, while the text is kept: a console and a
// disk file take what they are given at once, as a regular file does on POSIX; a pipe, the
// null device or anything else takes nothing, and its text is kept until the line is given
// back (or Ctrl-C writes it). The text goes through the C library's descriptors, as the
// console's streams do, so that it ends its lines as they do.

namespace vantrel {
namespace {

// [What the console's Ctrl-C thread shares with the run: this lock, held around what is kept
// and whether it keeps.] Windows runs a console's handler on a thread of its own while the
// run goes on, so the handler takes the lock before it writes what is kept.
std::mutex& kept_lock() {
  static std::mutex lock;
  return lock;
}

// Writes all of TEXT on FD, waiting as long as that takes; false when FD failed.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const unsigned piece = text.size() > 1u << 30 ? 1u << 30 : static_cast<unsigned>(text.size());
    const int n = _write(fd, text.data(), piece);
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void kept_text::start_keeping() {
  if (keeping_) return;
  // What the C library holds for its streams goes out before anything that is kept.
  std::cout.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  old_out_ = swap_buffer(std::cout, &out_);
  old_err_ = swap_buffer(std::cerr, &err_);
  const std::lock_guard<std::mutex> still(kept_lock());
  keeping_ = true;
  interrupt::on_signal_write_kept_text(write_kept_at_signal, this);
}

void kept_text::stop_keeping() {
  if (!keeping_) return;
  std::deque<piece> rest;
  {
    // From here Ctrl-C writes nothing of it: it goes out below, waiting if it must.
    const std::lock_guard<std::mutex> still(kept_lock());
    keeping_ = false;
    interrupt::forget_on_signal_write_kept_text();
    rest.swap(kept_);
  }
  for (const piece& p : rest) write_all(p.fd, p.text);
  // Text given since the streams' last flush comes after what was kept.
  for (kept_text_buffer* buffer : {&out_, &err_}) {
    write_all(buffer->fd(), buffer->pending());
    buffer->drop();
  }
  swap_buffer(std::cout, old_out_);
  swap_buffer(std::cerr, old_err_);
  for (route& r : routes_) r = route{};
}

bool kept_text::write(int fd, std::string_view text) {
  if (!keeping_) return write_all(fd, text);
  const std::lock_guard<std::mutex> still(kept_lock());
  if (!drain()) {
    keep(fd, text);
    return true;
  }
  const long n = write_some(fd, text);
  if (n < 0) return false;
  if (static_cast<std::size_t>(n) < text.size()) keep(fd, text.substr(static_cast<std::size_t>(n)));
  return true;
}

// Outside the keeping a write waits as long as it must: it goes out.
bool kept_text::takes_now(int fd) {
  if (!keeping_) return true;
  const std::lock_guard<std::mutex> still(kept_lock());
  return drain() && route_of(fd).regular;
}

void kept_text::write_kept_from_signal() const {
  const std::lock_guard<std::mutex> still(kept_lock());
  for (const piece& p : kept_) write_all(p.fd, p.text);
}

void kept_text::write_kept_at_signal(const void* text) {
  static_cast<const kept_text*>(text)->write_kept_from_signal();
}

// "regular": the file takes its text at once (a disk file, or a console, where TERMINAL is
// set too); the others keep it.
kept_text::route& kept_text::route_of(int fd) {
  static route unknown{.known = true, .regular = true};
  if (fd < 0 || fd >= static_cast<int>(std::size(routes_))) return unknown;
  route& r = routes_[fd];
  if (r.known) return r;
  r.known = true;
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  DWORD mode = 0;
  r.terminal = handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
  // A descriptor with no file behind it fails its write at once.
  r.regular = r.terminal || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_DISK;
  return r;
}

long kept_text::write_some(int fd, std::string_view text) {
  if (!route_of(fd).regular) return 0;
  return write_all(fd, text) ? static_cast<long>(text.size()) : -1;
}

}  // namespace vantrel
