#include "link/transfer/exchange.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/console/console.h"
#include "link/signal/interrupt.h"
#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"
#include "link/transfer/protocol.h"

namespace vantrel {
namespace {

// How long the line must stay quiet before a request when the Portfolio was heard still
// sending an earlier transfer: longer than the pauses it makes between the blocks of one.
constexpr std::chrono::milliseconds old_transfer_quiet{500};

// Errors of the host's own resources, not of the line or the Portfolio: they say nothing of
// how the transfer went.
bool host_resource_error(const std::error_code& error) {
  return error == std::errc::not_enough_memory || error == std::errc::no_buffer_space ||
         error == std::errc::too_many_files_open_in_system ||
         error == std::errc::too_many_files_open;
}

// A failure of the host while LINE was in use: exit status 4, not that of the line.
[[noreturn]] void host_failed(const serial_line& line, const std::error_code& error,
                              std::string_view done) {
  std::string reason = "the host failed: " + os_error(error);
  reason.append(" after ").append(done).append(restart_hint);
  fail(line.in.path(), reason, exit_status::store);
}

constexpr std::string_view no_cts_hint =
    "; is hardware flow control on without CTS from the cable?";

// The command byte, the name length and the name on OUT; not flushed.
void send_request(out_stream& out, std::uint8_t command, std::string_view name) {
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
  using clock = std::chrono::steady_clock;
  serial_port& port = line.port;
  const auto window = port.quiet_window();
  const auto timeout = line.in.timeout();
  const auto deadline = clock::now() + timeout;
  const bool redraw = display.shows_bytes();
  if (redraw) display.settling(timeout);
  // Bytes before the request come from a Portfolio still busy with an earlier transfer,
  // which may pause between its blocks: the line must then stay quiet for longer than such
  // a pause. A line quiet from the start only waits out the short window.
  // What an earlier exchange read ahead is as stale as what still waits.
  const bool read_ahead = line.in.discard() > 0;
  bool heard = read_ahead || port.waiting() > 0;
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
    const io_result got = port.read_some(scratch, sizeof scratch, clock::now() + slice, nullptr);
    if (redraw) display.waiting(false);
    if (got.status == io_status::interrupted) continue;
    if (got.status == io_status::timed_out && redraw) continue;
    // Quiet; or the end of input or an error: nothing more is coming, and the first read
    // meets it.
    if (got.status != io_status::done) return;
    if (got.count > 0) {
      line.in.trace_dropped(scratch, got.count);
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

void begin_exchange(const serial_line& line, const exchange_request& request, console& display) {
  settle_line(line, display);
  send_request(line.out, request.command, request.name);
  if (request.size) {
    for (std::uint8_t byte : encode_16(*request.size)) line.out.put(byte);
  }
  // Marked before it goes: a signal as the request leaves must tell of the Portfolio too.
  interrupt::request_sent();
  line.out.flush();
  if (!line.out.good()) link_failed(line, request.nothing_done);
  line.in.answer_begins();
  display.begin(request.size, line.in.timeout());
}

namespace {

// What a terminal is told when the Portfolio keeps LINE waiting for its answer.
std::string long_wait_text(const serial_line& line) {
  const auto timeout = line.in.timeout();
  const unsigned long baud = line.port.baud();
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
  serial_port& port = line.port;
  wait_tick tick;
  if (display.shows_bytes()) {
    tick = {[&display] { display.waiting(true); }, console::tick_interval()};
  }
  const io_result drained = port.drain(deadline_after(line.out.timeout()), tick);
  if (drained.status == io_status::done) return;
  const bool held = drained.status == io_status::timed_out;
  if (!held && host_resource_error(drained.error)) host_failed(line, drained.error, done);
  std::string reason = held ? held_output(line.out.timeout()) : os_error(drained.error);
  reason.append(" after ").append(done);
  reason.append(held && port.hardware_flow_control() ? no_cts_hint : restart_hint);
  fail(line.in.path(), reason, exit_status::link);
}

void link_failed(const serial_line& line, std::string_view done) {
  std::string reason;
  std::string hint;
  link_reader& in = line.in;
  const link_writer& out = line.out;
  serial_port& port = line.port;
  if (out.timed_out()) {
    port.drop_held_output();
    reason = "the line took no output for " + seconds_text(out.timeout());
    if (port.hardware_flow_control()) hint = no_cts_hint;
  } else if (out.bad()) {
    if (host_resource_error(out.error())) host_failed(line, out.error(), done);
    reason = os_error(out.error());
  } else if (in.timed_out() && port.output_waiting()) {
    // The port took the last output, but the line never sent it: no answer could come.
    port.drop_held_output();
    reason = held_output(in.timeout());
    if (port.hardware_flow_control()) hint = no_cts_hint;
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
