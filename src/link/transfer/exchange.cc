#include "link/transfer/exchange.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/line/line_settings_posix.h"
#include "link/signal/interrupt.h"
#include "link/stream/fd_stream_posix.h"
#include "link/stream/wait_tick.h"
#include "link/trace/trace.h"
#include "link/transfer/protocol.h"

namespace vantrel {
namespace {

// How long the line must stay quiet before a request when the Portfolio was heard still
// sending an earlier transfer: longer than the pauses it makes between the blocks of one.
constexpr std::chrono::milliseconds old_transfer_quiet{500};

// Errors of the host's own resources, not of the line or the Portfolio: they say nothing of
// how the transfer went.
bool host_resource_error(int error) {
  return error == ENOMEM || error == ENOBUFS || error == ENFILE || error == EMFILE;
}

// A failure of the host while LINE was in use: exit status 4, not that of the line.
[[noreturn]] void host_failed(const serial_line& line, int error, std::string_view done) {
  std::string reason = "the host failed: " + os_error(error);
  reason.append(" after ").append(done).append(restart_hint);
  fail(line.in.path(), reason, exit_status::store);
}

constexpr std::string_view no_cts_hint =
    "; is hardware flow control on without CTS from the cable?";

// The command byte, the name length and the name on OUT; not flushed.
void send_request(out_stream& out, std::uint8_t command, const std::string& name) {
  out.put(command);
  out.put(static_cast<std::uint8_t>(name.size() & 0xFF));
  out.write(name);
}

}  // namespace

void require_name_fits(const std::string& name) {
  if (name.empty()) {
    refuse(name, "empty name; give the file's name on the Portfolio");
  }
  if (name.size() > max_name_length) {
    refuse(name, "name longer than 255 bytes");
  }
}

namespace {

// Drops what is waiting on LINE and waits until the Portfolio has stopped sending, so that
// the answer to the next request is the first thing read. Throws a failure when the line
// does not fall quiet in time. DISPLAY's status line, when it shows one, tells of the wait.
void settle_line(const serial_line& line, console& display) {
  using clock = fd_stream::clock;
  const int fd = line.in.fd();
  const auto window = line.in.line().quiet_window();
  const auto timeout = line.in.timeout();
  const auto deadline = clock::now() + timeout;
  const bool redraw = display.shows_bytes();
  if (redraw) display.settling(timeout);
  // Bytes before the request come from a Portfolio still busy with an earlier transfer,
  // which may pause between its blocks: the line must then stay quiet for longer than such
  // a pause. A line quiet from the start only waits out the short window.
  // What an earlier exchange read ahead is as stale as what still waits.
  const bool read_ahead = line.in.discard() > 0;
  int waiting = 0;
  bool heard = read_ahead || (ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0);
  if (heard && redraw) display.still_sending();
  auto quiet_since = clock::now();
  char scratch[4096];
  for (;;) {
    const auto wait = heard ? std::max(window, old_transfer_quiet) : window;
    auto slice = wait;
    if (redraw) {
      // Woken at each tick to redraw; quiet once the whole wait has passed without a byte.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(quiet_since + wait - clock::now());
      if (left.count() <= 0) return;
      slice = std::min(left, console::tick_interval());
    }
    pollfd watch{fd, POLLIN, 0};
    const int n = poll(&watch, 1, static_cast<int>(slice.count()));
    const bool interrupted = n < 0 && errno == EINTR;  // before a redraw can change errno
    if (redraw) display.waiting(false);
    if (interrupted) continue;
    if (n == 0 && redraw) continue;
    if (n <= 0) return;  // quiet; a failing poll is met again by the first read
    ssize_t got = ::read(fd, scratch, sizeof scratch);
    // The end of input or an error: nothing more is coming, and the first read meets it.
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    if (got > 0) {
      if (line_trace* trace = line.in.trace()) {
        trace->record(trace_direction::discarded, scratch, static_cast<std::size_t>(got));
      }
      heard = true;
      quiet_since = clock::now();
      if (redraw) display.still_sending();
    }
    if (timeout.count() != 0 && clock::now() >= deadline) {
      fail(line.in.path(),
           "the Portfolio is still sending; let it finish or restart its transfer program",
           exit_status::link);
    }
  }
}

}  // namespace

void begin_exchange(const serial_line& line, std::uint8_t command, const std::string& name,
                    std::optional<std::size_t> size, std::string_view nothing_done,
                    console& display) {
  settle_line(line, display);
  send_request(line.out, command, name);
  if (size) {
    for (std::uint8_t byte : encode_16(*size)) line.out.put(byte);
  }
  // Marked before it goes: a signal as the request leaves must tell of the Portfolio too.
  interrupt::request_sent();
  line.out.flush();
  if (!line.out.good()) link_failed(line, nothing_done);
  line.in.answer_begins();
  display.begin(size, line.in.timeout());
}

namespace {

// What a terminal is told when the Portfolio keeps LINE waiting for its answer.
std::string long_wait_text(const serial_line& line) {
  const auto timeout = line.in.timeout();
  const unsigned long baud = line.in.line().baud();
  std::string text = line.in.path() + ": waiting ";
  text += timeout.count() != 0 ? "up to " + seconds_text(timeout) + " for the Portfolio"
                               : "for the Portfolio, with no time-out";
  text += "; is its transfer program running at ";
  text += baud != 0 ? std::to_string(baud) + " baud?" : "the port's speed?";
  return text;
}

}  // namespace

redraw_while_waiting::redraw_while_waiting(const serial_line& line, console& display) {
  display.tell_long_wait(long_wait_text(line));
  const auto every = display.wait_tick_every();
  if (every.count() == 0) return;
  in_ = &line.in;
  link_reader& in = line.in;
  in.set_tick([&in, &display] { display.waiting(!in.answer_empty()); }, every);
}

redraw_while_waiting::~redraw_while_waiting() {
  if (in_) in_->clear_tick();
}

void wait_until_sent(const serial_line& line, std::string_view done, console& display) {
  line_settings& settings = line.in.line();
  wait_tick tick;
  if (display.shows_bytes()) {
    tick = {[&display] { display.waiting(true); }, console::tick_interval()};
  }
  const int error = settings.drain(line.out.timeout(), tick);
  if (error == 0) return;
  if (host_resource_error(error)) host_failed(line, error, done);
  std::string reason = error == ETIME ? held_output(line.out.timeout()) : os_error(error);
  reason.append(" after ").append(done);
  reason.append(error == ETIME && settings.hardware_flow_control() ? no_cts_hint : restart_hint);
  fail(line.in.path(), reason, exit_status::link);
}

void link_failed(const serial_line& line, std::string_view done) {
  std::string reason;
  std::string hint;
  link_reader& in = line.in;
  const link_writer& out = line.out;
  line_settings& settings = in.line();
  if (out.timed_out()) {
    settings.output_held();
    reason = "the line took no output for " + seconds_text(out.timeout());
    if (settings.hardware_flow_control()) hint = no_cts_hint;
  } else if (out.bad()) {
    if (host_resource_error(out.error())) host_failed(line, out.error(), done);
    reason = os_error(out.error());
  } else if (in.timed_out() && settings.output_waiting()) {
    // The driver took the last output, but the line never sent it: no answer could come.
    settings.output_held();
    reason = held_output(in.timeout());
    if (settings.hardware_flow_control()) hint = no_cts_hint;
  } else if (in.timed_out()) {
    reason = "no answer from the Portfolio for " + seconds_text(in.timeout());
    if (in.answer_empty()) {
      hint =
          "; is the transfer program running and waiting on the Portfolio, at the port's "
          "speed, with the cable in?";
    }
  } else if (in.bad()) {
    if (host_resource_error(in.error())) host_failed(line, in.error(), done);
    reason = os_error(in.error());
  } else {
    reason = "end of input";
  }
  if (hint.empty()) hint = restart_hint;
  reason.append(" after ").append(done).append(hint);
  fail(in.path(), reason, exit_status::link);
}

}  // namespace vantrel
