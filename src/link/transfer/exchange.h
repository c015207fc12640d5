#ifndef VANTREL_LINK_TRANSFER_EXCHANGE_H
#define VANTREL_LINK_TRANSFER_EXCHANGE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/line/link_streams.h"
#include "link/line/serial_port.h"

namespace vantrel {

class console;

// The line of one exchange with the Portfolio: its answers come in on IN, the request and
// the blocks go out on OUT, both streams on PORT. A run's line is link_in and link_out on
// link_port; a test may give any port.
struct serial_line {
  link_reader& in;
  link_writer& out;
  serial_port& port;
};

// What a transfer asks the Portfolio for: COMMAND for NAME, followed by SIZE for a send.
// NOTHING_DONE says how far the transfer got, for the failure of a request that did not go.
struct exchange_request {
  std::uint8_t command = 0;
  std::string_view name;
  std::optional<std::size_t> size;
  std::string_view nothing_done;
};

// Throws a failure when NAME is empty or does not fit the one-byte length of a request
// header.
void require_name_fits(const std::string& name);

// What both transfers do before their first block: settles LINE (DISPLAY telling of the
// wait), sends REQUEST, marks it sent for a signal's message, checks that it left, marks
// where the answer begins and starts DISPLAY, with the request's size as the total when
// given.
void begin_exchange(const serial_line& line, const exchange_request& request, console& display);

// While it lives, waits for input on LINE wake a few times a second to redraw DISPLAY's
// status line, when it shows one, or once the Portfolio has kept the run waiting for a few
// seconds, so that DISPLAY can tell a terminal of that wait (device, time-out and speed);
// otherwise the reads are left as they are.
class redraw_while_waiting {
 public:
  redraw_while_waiting(const serial_line& line, console& display);
  ~redraw_while_waiting();
  redraw_while_waiting(const redraw_while_waiting&) = delete;
  redraw_while_waiting& operator=(const redraw_while_waiting&) = delete;

 private:
  link_reader* in_ = nullptr;
};

// Waits, within the time-out, until everything handed to LINE has left it, DISPLAY's status
// line redrawn meanwhile. Throws a failure when it has not; DONE says how far the transfer got.
void wait_until_sent(const serial_line& line, std::string_view done, console& display);

// Throws the failure of a line that failed during an exchange. DONE says how far the
// transfer got.
[[noreturn]] void link_failed(const serial_line& line, std::string_view done);

}  // namespace vantrel

#endif
