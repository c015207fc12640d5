#include "link/trace/trace.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <new>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/path/local_target.h"
#include "link/platform/platform.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"

namespace vantrel {
namespace {

// Records wait in memory until this many bytes of them have gathered.
constexpr std::size_t buffer_capacity = 1 << 20;
// The most a trace kept whole holds in memory, as a signal counts it; beyond, it is written
// out as another trace is.
constexpr std::size_t kept_capacity =
    static_cast<std::size_t>(std::numeric_limits<std::sig_atomic_t>::max());
constexpr std::size_t bytes_per_line = 16;
// The time column's width, right-aligned: up to 999.999999 s it holds the time whole.
constexpr std::size_t time_width = 10;
// The direction column's width: "< discarded".
constexpr std::size_t direction_width = 11;
constexpr std::size_t count_width = 6;  // "+65520"

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The decimal digits of VALUE into OUT; their count.
std::size_t format_unsigned(std::uint64_t value, char* out) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return n;
}

// The time as format_seconds gives it, right-aligned in the time column.
std::size_t format_time_column(std::int64_t nanoseconds, char* out) {
  char time[32];
  const std::size_t n = format_seconds(nanoseconds, time);
  const std::size_t pad = n < time_width ? time_width - n : 0;
  for (std::size_t i = 0; i < pad; ++i) out[i] = ' ';
  for (std::size_t i = 0; i < n; ++i) out[pad + i] = time[i];
  return pad + n;
}

void pad_right(std::string& out, std::string_view text, std::size_t width) {
  out += text;
  if (text.size() < width) out.append(width - text.size(), ' ');
}

void pad_left(std::string& out, std::string_view text, std::size_t width) {
  if (text.size() < width) out.append(width - text.size(), ' ');
  out += text;
}

// Whether one of the terminating signals is held back and waiting: a wait then ends. Safe
// in a signal handler.
bool signal_waiting() {
  sigset_t pending;
  sigpending(&pending);
  for (int s : terminating_signal_numbers) {
    if (sigismember(&pending, s) == 1) return true;
  }
  return false;
}

// Writes some of DATA to FD as HOW says, without waiting: -1 with EAGAIN when it takes
// nothing now. Safe in a signal handler.
ssize_t write_some(int fd, line_trace::writes how, const char* data, std::size_t size) {
  switch (how) {
    case line_trace::writes::direct:
      return ::write(fd, data, size);
    case line_trace::writes::socket:
      return ::send(fd, data, size, MSG_DONTWAIT);
    case line_trace::writes::polled: {
      // A failed or hung-up descriptor is written, for its error.
      pollfd room{fd, POLLOUT, 0};
      if (poll(&room, 1, 0) == 0) {
        errno = EAGAIN;
        return -1;
      }
      // What polls writable takes this much at once.
      return ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
    }
  }
  return ::write(fd, data, size);
}

// Writes all of DATA to FD as HOW says, waiting for its reader as long as it takes some
// within TIMEOUT (0: for ever) and no other terminating signal waits; false, with errno set,
// when it cannot. Safe in a signal handler.
bool write_for_reader(int fd, line_trace::writes how, const char* data, std::size_t size,
                      std::chrono::milliseconds timeout) {
  std::int64_t last = monotonic_ns();
  while (size > 0) {
    const ssize_t n = write_some(fd, how, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      last = monotonic_ns();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      if (n == 0) errno = EIO;
      return false;
    }
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, 50) != 0) continue;
    if (timeout.count() != 0 && monotonic_ns() - last >= timeout.count() * 1'000'000) {
      errno = ETIME;
      return false;
    }
    if (signal_waiting()) {
      errno = EINTR;
      return false;
    }
  }
  return true;
}

std::size_t append_text(char* out, std::size_t at, const char* text) {
  while (*text) out[at++] = *text++;
  return at;
}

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
  if (::stat(std::string(device).c_str(), &info) == 0) refuse_the_device_itself(path, file, info);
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

// The trace's file, opened for writing and not blocking.
struct opened_file {
  int fd = -1;
  line_trace::writes how = line_trace::writes::direct;
  bool made = false;   // the run made it, in the folder found
  bool found = false;  // it stood in the folder found already
  // What it holds goes, once it is known to be no file of the run's: all but the run's own
  // descriptor, which is written where it stands.
  bool emptied = false;
};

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
    file.how = line_trace::writes::socket;
    return file;
  }
  file.how = line_trace::writes::polled;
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

std::size_t format_seconds(std::int64_t nanoseconds, char* out) {
  const std::uint64_t ns = nanoseconds < 0 ? 0 : static_cast<std::uint64_t>(nanoseconds);
  std::size_t n = format_unsigned(ns / 1'000'000'000, out);
  out[n++] = '.';
  std::uint64_t micro = ns % 1'000'000'000 / 1000;
  for (std::uint64_t unit = 100'000; unit > 0; unit /= 10) {
    out[n++] = static_cast<char>('0' + micro / unit);
    micro %= unit;
  }
  return n;
}

void format_record(std::int64_t nanoseconds, trace_direction direction, std::string_view bytes,
                   std::string& out) {
  static constexpr char hex[] = "0123456789abcdef";
  char time[40];
  const std::size_t time_length = format_time_column(nanoseconds, time);
  const std::string_view mark = direction == trace_direction::to_portfolio     ? ">"
                                : direction == trace_direction::from_portfolio ? "<"
                                                                               : "< discarded";
  for (std::size_t at = 0; at == 0 || at < bytes.size(); at += bytes_per_line) {
    const bool first = at == 0;
    if (first) {
      out.append(time, time_length);
    } else {
      out.append(time_length, ' ');
    }
    out += ' ';
    pad_right(out, first ? mark : "", direction_width);
    out += ' ';
    pad_left(out, (first ? "" : "+") + std::to_string(first ? bytes.size() : at), count_width);
    out += "  ";
    const std::string_view line = bytes.substr(at, bytes_per_line);
    for (std::size_t i = 0; i < bytes_per_line; ++i) {
      if (i > 0) out += ' ';
      if (i < line.size()) {
        const auto byte = static_cast<unsigned char>(line[i]);
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
      } else {
        out += "  ";
      }
    }
    out += "  |";
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      out += byte >= 0x20 && byte < 0x7f ? c : '.';
    }
    out += "|\n";
  }
}

std::string format_header(std::string_view version, std::string_view device, std::string_view line,
                          std::chrono::milliseconds timeout) {
  std::string text = "vantrel ";
  text.append(version).append(" trace of ").append(shown(device)).append(": ").append(line);
  text += "; time-out ";
  text += timeout.count() == 0 ? "none" : seconds_text(timeout);
  text += "\n";
  return text;
}

std::string format_end(std::int64_t nanoseconds, int status, std::string_view message) {
  char time[40];
  std::string text(time, format_time_column(nanoseconds, time));
  text += " end: status " + std::to_string(status) + ", ";
  text.append(message).append("\n");
  return text;
}

line_trace::line_trace() : start_ns_(monotonic_ns()) {}

line_trace::~line_trace() {
  if (!is_open()) return;
  interrupt::forget_on_signal_call();
  ::close(fd_);
}

std::int64_t line_trace::since_start() const { return monotonic_ns() - start_ns_; }

void line_trace::open(const std::string& path, std::string_view version, std::string_view device,
                      std::chrono::milliseconds timeout,
                      const std::vector<std::string>& local_files) {
  // A link or a file that another user planted in a sticky, world-writable folder is refused,
  // as for the received file; the file is then opened in the folder found, not following a
  // link put there since.
  // ("-" is a file of that name here, not standard output.)
  const local_target target =
      path.empty() ? local_target{} : resolve_destination(path == "-" ? "./-" : path);
  const opened_file file = open_file(path, target);
  struct stat made {};
  bool known = false;
  try {
    if (fstat(file.fd, &made) != 0) refuse(path, os_error(errno));
    known = true;
    if (file.found) refuse_planted_since(path, made, target.folder.fd());
    refuse_device_or_local_file(path, made, device, local_files);
    // Emptied only now: a file to send that the trace's path named stays whole.
    if (file.emptied && S_ISREG(made.st_mode) && ftruncate(file.fd, 0) != 0) {
      refuse(path, os_error(errno));
    }
    // It stays non-blocking: while the line is claimed, and at a signal, a reader that takes
    // nothing is waited for only as long as the time-out.
    buffer_.reset(new char[buffer_capacity]);
    capacity_ = buffer_capacity;
  } catch (...) {
    ::close(file.fd);
    if (file.made && known) remove_made(target.folder.fd(), target.name, made);
    throw;
  }
  fd_ = file.fd;
  writes_ = file.how;
  path_ = path;
  version_ = version;
  device_ = device;
  timeout_ = timeout;
  // Written out as it goes, it would come between the console's lines, cutting its records.
  kept_whole_ = console_file(made);
  unready_header_ = format_header(version_, device_, "the line was not set up", timeout_);
  interrupt::on_signal_call(&line_trace::at_signal, this);
}

void line_trace::line_ready(const std::optional<std::string>& line) {
  if (!is_open() || header_written_) return;
  append(format_header(version_, device_, line ? *line : "no terminal, used as it is", timeout_));
  header_written_ = 1;
}

void line_trace::record(trace_direction direction, const char* bytes, std::size_t size) {
  if (!is_open()) return;
  scratch_.clear();
  format_record(since_start(), direction, std::string_view(bytes, size), scratch_);
  append(scratch_);
}

void line_trace::append(std::string_view text) {
  while (!text.empty()) {
    const std::size_t used = static_cast<std::size_t>(used_);
    if (used == capacity_) {
      if (kept_whole_ && capacity_ <= kept_capacity / 2) {
        grow();
      } else {
        flush();
      }
      continue;
    }
    const std::size_t n = std::min(capacity_ - used, text.size());
    std::memcpy(buffer_.get() + used, text.data(), n);
    // The bytes are in place before a signal can count them.
    std::atomic_signal_fence(std::memory_order_release);
    used_ = static_cast<std::sig_atomic_t>(used + n);
    text.remove_prefix(n);
  }
}

void line_trace::grow() {
  const std::size_t used = static_cast<std::size_t>(used_);
  std::unique_ptr<char[]> larger(new (std::nothrow) char[capacity_ * 2]);
  if (!larger) {
    // What memory cannot keep is written out, as another trace's is.
    kept_whole_ = false;
    return;
  }
  std::memcpy(larger.get(), buffer_.get(), used);
  // A signal reads the old memory or the new one, whole; the old goes after.
  signals_held hold;
  buffer_.swap(larger);
  capacity_ *= 2;
}

void line_trace::flush() {
  const std::size_t used = static_cast<std::size_t>(used_);
  // Bound while the line is claimed; the time-out counts from the last write that went.
  const std::chrono::milliseconds timeout =
      waits_for_reader_ ? std::chrono::milliseconds(0) : timeout_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (error_ == 0 && static_cast<std::size_t>(flushed_) < used) {
    ssize_t n = 0;
    int error = 0;
    {
      // A signal meanwhile writes only what has not gone yet.
      signals_held hold;
      n = write_some(fd_, writes_, buffer_.get() + flushed_,
                     used - static_cast<std::size_t>(flushed_));
      error = n < 0 ? errno : 0;
      if (n > 0) flushed_ = static_cast<std::sig_atomic_t>(flushed_ + n);
    }
    if (n > 0) deadline = std::chrono::steady_clock::now() + timeout;
    if (n > 0 || error == EINTR) continue;
    if (n == 0 || (error != EAGAIN && error != EWOULDBLOCK)) {
      error_ = n == 0 ? EIO : error;
      break;
    }
    // A reader that takes nothing: waited for within the bound (0: for ever), in short steps,
    // so that a signal held back meanwhile ends the wait too.
    pollfd room{fd_, POLLOUT, 0};
    if (poll(&room, 1, 50) != 0) continue;
    if (timeout.count() != 0 && std::chrono::steady_clock::now() >= deadline) error_ = ETIME;
    if (signal_waiting()) error_ = EINTR;
  }
  signals_held hold;
  used_ = 0;
  flushed_ = 0;
}

std::string line_trace::end(int status, std::string_view message) {
  if (!is_open()) return "";
  interrupt::forget_on_signal_call();
  if (!header_written_) {
    append(unready_header_);
    header_written_ = 1;
  }
  append(format_end(since_start(), status, message));
  flush();
  if (::close(fd_) != 0 && error_ == 0 && errno != EINTR) error_ = errno;
  fd_ = -1;
  buffer_.reset();
  if (error_ == ETIME) return "no program read from it for " + seconds_text(timeout_);
  return error_ == 0 ? "" : os_error(error_);
}

void line_trace::at_signal(void* context, int signal_number) {
  const auto* self = static_cast<const line_trace*>(context);
  // A trace given up already: what came since, after the gap, would pass for a whole trace.
  if (self->error_ != 0) return;
  const std::size_t used = static_cast<std::size_t>(self->used_);
  const std::size_t flushed = static_cast<std::size_t>(self->flushed_);
  std::atomic_signal_fence(std::memory_order_acquire);
  // The reader is waited for as a flush waits for it: a FIFO holds less than the memory. A
  // trace cut short ends there: a last line after the gap would pass for a whole trace.
  const int fd = self->fd_;
  const writes how = self->writes_;
  const std::chrono::milliseconds timeout = self->timeout_;
  if (!self->header_written_ && !write_for_reader(fd, how, self->unready_header_.data(),
                                                  self->unready_header_.size(), timeout)) {
    return;
  }
  if (!write_for_reader(fd, how, self->buffer_.get() + flushed, used - flushed, timeout)) return;
  char line[128];
  std::size_t at = 0;
  // A record cut short by the signal ends its line first.
  if (used > 0 && self->buffer_[used - 1] != '\n') line[at++] = '\n';
  at += format_time_column(monotonic_ns() - self->start_ns_, line + at);
  at = append_text(line, at, " end: signal ");
  at += format_unsigned(static_cast<std::uint64_t>(signal_number), line + at);
  for (const auto& known : terminating_signal_names) {
    if (known.number != signal_number) continue;
    at = append_text(line, at, " (");
    at = append_text(line, at, known.name);
    at = append_text(line, at, ")");
  }
  line[at++] = '\n';
  write_for_reader(fd, how, line, at, timeout);
}

}  // namespace vantrel
