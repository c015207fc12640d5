// line_trace on POSIX: its memory, its writes that do not wait (within the time-out while the
// line is claimed) and its last words at a signal, with async-signal-safe calls only.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "link/base/message.h"
#include "link/platform/write_now_posix.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"
#include "link/trace/trace.h"
#include "link/trace/trace_file_posix.h"

namespace vantrel {
namespace {

// Records wait in memory until this many bytes of them have gathered.
constexpr std::size_t buffer_capacity = 1 << 20;
// The most a trace kept whole holds in memory, as a signal counts it; beyond, it is written
// out as another trace is.
constexpr std::size_t kept_capacity =
    static_cast<std::size_t>(std::numeric_limits<std::sig_atomic_t>::max());

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

// What a trace holds: its file, its memory, and what a signal reads of them.
struct line_trace::state {
  std::int64_t since_start() const { return monotonic_ns() - start_ns; }
  void append(std::string_view text);
  // The memory doubled, for a trace kept whole.
  void grow();
  void flush();
  // What a terminating signal writes, for interrupt's record.
  static void at_signal(void* self, int signal_number);

  std::int64_t start_ns = monotonic_ns();
  int fd = -1;
  write_way how = write_way::direct;
  // Why the trace was given up (errno), or 0; a signal then writes nothing more.
  volatile std::sig_atomic_t error = 0;
  std::string path;
  std::string version, device;
  std::chrono::milliseconds timeout{0};
  bool waits_for_reader = false;  // the line is given back
  // The trace shares its file with the console's text: it is kept whole until its end.
  bool kept_whole = false;
  // The first line of a trace whose line was never set up, for a signal before that.
  std::string unready_header;
  volatile std::sig_atomic_t header_written = 0;
  std::unique_ptr<char[]> buffer;
  std::size_t capacity = 0;
  // The bytes of buffer that are whole, as a signal may read them.
  volatile std::sig_atomic_t used = 0;
  // The bytes of buffer that a flush under way has written already.
  volatile std::sig_atomic_t flushed = 0;
  std::string scratch;  // a record, formatted
};

line_trace::line_trace() : state_(std::make_unique<state>()) {}

line_trace::~line_trace() {
  if (!is_open()) return;
  interrupt::forget_on_signal_call();
  ::close(state_->fd);
}

bool line_trace::is_open() const { return state_->fd >= 0; }

const std::string& line_trace::path() const { return state_->path; }

void line_trace::open(const std::string& path, std::string_view version, std::string_view device,
                      std::chrono::milliseconds timeout,
                      const std::vector<std::string>& local_files) {
  // A link or a file that another user planted in a sticky, world-writable folder is refused,
  // as for the received file; the file is then opened in the folder found, not following a
  // link put there since.
  // ("-" is a file of that name here, not standard output.)
  trace_file file(path, device, local_files);
  state& s = *state_;
  // It stays non-blocking: while the line is claimed, and at a signal, a reader that takes
  // nothing is waited for only as long as the time-out.
  s.buffer.reset(new char[buffer_capacity]);
  s.capacity = buffer_capacity;
  s.fd = file.keep();
  s.how = file.how();
  s.path = path;
  s.version = version;
  s.device = device;
  s.timeout = timeout;
  // Written out as it goes, it would come between the console's lines, cutting its records.
  s.kept_whole = file.console();
  s.unready_header = format_header(s.version, s.device, line_never_set_up, s.timeout);
  interrupt::on_signal_call(&state::at_signal, &s);
}

void line_trace::line_ready(const std::optional<std::string>& line) {
  state& s = *state_;
  if (!is_open() || s.header_written) return;
  s.append(
      format_header(s.version, s.device, line ? *line : std::string(line_no_terminal), s.timeout));
  s.header_written = 1;
}

void line_trace::line_given_back() { state_->waits_for_reader = true; }

void line_trace::record(trace_direction direction, const char* bytes, std::size_t size) {
  if (!is_open()) return;
  state& s = *state_;
  s.scratch.clear();
  format_record(s.since_start(), direction, std::string_view(bytes, size), s.scratch);
  s.append(s.scratch);
}

void line_trace::state::append(std::string_view text) {
  while (!text.empty()) {
    const std::size_t whole = static_cast<std::size_t>(used);
    if (whole == capacity) {
      if (kept_whole && capacity <= kept_capacity / 2) {
        grow();
      } else {
        flush();
      }
      continue;
    }
    const std::size_t n = std::min(capacity - whole, text.size());
    std::memcpy(buffer.get() + whole, text.data(), n);
    // The bytes are in place before a signal can count them.
    std::atomic_signal_fence(std::memory_order_release);
    used = static_cast<std::sig_atomic_t>(whole + n);
    text.remove_prefix(n);
  }
}

void line_trace::state::grow() {
  const std::size_t whole = static_cast<std::size_t>(used);
  std::unique_ptr<char[]> larger(new (std::nothrow) char[capacity * 2]);
  if (!larger) {
    // What memory cannot keep is written out, as another trace's is.
    kept_whole = false;
    return;
  }
  std::memcpy(larger.get(), buffer.get(), whole);
  // A signal reads the old memory or the new one, whole; the old goes after.
  signals_held hold;
  buffer.swap(larger);
  capacity *= 2;
}

void line_trace::state::flush() {
  const std::size_t whole = static_cast<std::size_t>(used);
  // Bound while the line is claimed; the time-out counts from the last write that went. A
  // reader that takes nothing is waited for in short steps, so that a signal held back
  // meanwhile ends the wait too.
  const std::chrono::milliseconds bound = waits_for_reader ? std::chrono::milliseconds(0) : timeout;
  const std::size_t start = static_cast<std::size_t>(flushed);
  if (error == 0 && start < whole) {
    const std::error_code failed = write_within(
        fd, whole - start, bound, terminating_signal_numbers, [this, whole](std::size_t) {
          // A signal meanwhile writes only what has not gone yet.
          signals_held hold;
          const written went =
              write_now(fd, how, buffer.get() + flushed, whole - static_cast<std::size_t>(flushed));
          if (went.count > 0) flushed = static_cast<std::sig_atomic_t>(flushed + went.count);
          return went;
        });
    if (failed) error = failed.value();
  }
  signals_held hold;
  used = 0;
  flushed = 0;
}

std::string line_trace::end(int status, std::string_view message) {
  if (!is_open()) return "";
  state& s = *state_;
  interrupt::forget_on_signal_call();
  if (!s.header_written) {
    s.append(s.unready_header);
    s.header_written = 1;
  }
  s.append(format_end(s.since_start(), status, message));
  s.flush();
  if (::close(s.fd) != 0 && s.error == 0 && errno != EINTR) s.error = errno;
  s.fd = -1;
  s.buffer.reset();
  if (s.error == ETIME) return "no program read from it for " + seconds_text(s.timeout);
  return s.error == 0 ? "" : os_error(s.error);
}

void line_trace::state::at_signal(void* context, int signal_number) {
  const auto* self = static_cast<const state*>(context);
  // A trace given up already: what came since, after the gap, would pass for a whole trace.
  if (self->error != 0) return;
  const std::size_t whole = static_cast<std::size_t>(self->used);
  const std::size_t gone = static_cast<std::size_t>(self->flushed);
  std::atomic_signal_fence(std::memory_order_acquire);
  // The reader is waited for as a flush waits for it: a FIFO holds less than the memory, and
  // another terminating signal ends the wait. A trace cut short ends there: a last line after
  // the gap would pass for a whole trace.
  const int fd = self->fd;
  const write_way how = self->how;
  const std::chrono::milliseconds timeout = self->timeout;
  const auto write_out = [fd, how, timeout](const char* data, std::size_t size) {
    return !write_within(fd, size, timeout, terminating_signal_numbers, [&](std::size_t done) {
      return write_now(fd, how, data + done, size - done);
    });
  };
  if (!self->header_written &&
      !write_out(self->unready_header.data(), self->unready_header.size())) {
    return;
  }
  if (!write_out(self->buffer.get() + gone, whole - gone)) return;
  const char* name = nullptr;
  for (const auto& known : terminating_signal_names) {
    if (known.number == signal_number) name = known.name;
  }
  char line[signal_end_size];
  // A record cut short by the signal ends its line first.
  const bool cut = whole > 0 && self->buffer[whole - 1] != '\n';
  write_out(line,
            format_signal_end(monotonic_ns() - self->start_ns, signal_number, name, cut, line));
}

}  // namespace vantrel
