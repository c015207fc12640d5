#include <windows.h>

#include <memory>
#include <string>
#include <system_error>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/line/link.h"
#include "link/line/link_options.h"
#include "link/line/link_streams.h"
#include "link/line/serial_port_win32.h"
#include "link/line/streams_win32.h"
#include "link/lock/port_hints.h"
#include "link/lock/port_hints_win32.h"
#include "link/lock/port_mutex_win32.h"
#include "link/signal/interrupt_win32.h"
#include "link/trace/trace.h"

namespace vantrel {

namespace {

// A console event's put-back of the port: at once, the output that the line holds dropped.
void put_back_at_event(void* port) {
  auto& line = *static_cast<win32_serial_port*>(port);
  line.drop_held_output();
  line.restore({});
}

// Claims DEVICE's port among the vantrel runs (CLAIM), opens it for this run alone with
// link_in and link_out on it, and sets the line up, registering it for a console event to put
// back. Throws a failure when any of it fails, with a hint where one helps: the list of ports
// and the Device Manager for one that does not exist, the run that holds one in use.
void open_link(const std::string& device, const link_options& options, port_mutex& claim) {
  if (options.clear_claim) {
    refuse(device, "Windows keeps no claim for exclusive use to clear (--clear-claim)");
  }
  if (!claim.take(device)) refuse(device, in_use(device));
  if (const std::error_code error = link_port.open(device)) {
    if (error.value() == ERROR_ACCESS_DENIED || error.value() == ERROR_SHARING_VIOLATION) {
      refuse(device, in_use(device));
    }
    refuse(device, open_failed(device, error.value()));
  }
  link_port.set_timeout(options.timeout);
  interrupt::on_signal_restore_line(put_back_at_event, &link_port);
  if (const std::error_code error = link_port.set_up(options.baud)) {
    std::string reason = "cannot set up the line: " + os_error(error);
    // A name that leads to no serial port (under Wine, a port whose device has gone) may open
    // and then take no settings.
    if (error.value() == ERROR_INVALID_FUNCTION) reason += no_such_port_hint;
    refuse(device, reason);
  }
  link_in.attach(link_port, device);
  link_in.trace_to(options.trace, trace_direction::from_portfolio);
  link_out.attach(link_port, device);
  link_out.trace_to(options.trace, trace_direction::to_portfolio);
  link_in.set_timeout(options.timeout);
  link_out.set_timeout(options.timeout);
  if (options.trace) options.trace->line_ready(link_port.description());
}

// Closes link_out, then puts the port back as it was and closes link_in and the port. False
// when output had to be dropped on the way.
bool close_port() {
  if (link_out.is_open()) link_out.close();
  const bool kept = !link_port.is_open() || link_port.restore(link_in.timeout());
  if (link_in.is_open()) link_in.close();
  interrupt::forget_on_signal_line();
  link_port.close();
  return kept;
}

}  // namespace

struct link_session::port_claim {
  port_mutex claim;
};

link_session::link_session(const std::string& device, const link_options& options)
    : claim_(std::make_unique<port_claim>()) {
  try {
    open_link(device, options, claim_->claim);
  } catch (...) {
    close_port();
    throw;
  }
}

link_session::~link_session() { close_port(); }

void link_session::close() {
  const std::string device = link_in.path();
  const auto timeout = link_in.timeout();
  // Output that never left is never a success.
  if (!close_port()) fail(device, held_output(timeout), exit_status::link);
  claim_->claim.release();
}

}  // namespace vantrel
