#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/console/own_terminal_posix.h"
#include "link/line/line_settings_posix.h"
#include "link/line/link.h"
#include "link/line/link_options.h"
#include "link/line/link_streams.h"
#include "link/line/serial_port_posix.h"
#include "link/line/streams_posix.h"
#include "link/lock/port_hints.h"
#include "link/lock/port_holder_posix.h"
#include "link/lock/port_lock_posix.h"
#include "link/platform/platform.h"
#include "link/trace/line_words_posix.h"
#include "link/trace/trace.h"

namespace vantrel {

namespace {

// Opens link_in and link_out on DEVICE, locks it (LOCK holds its UUCP lock file) and sets the
// line up, registering the line for a signal to put back. Throws a failure when any of it fails,
// with a hint where one helps: the group of a port the user may not open, the list of ports for one
// that does not exist, the holder of one in use, the programs that keep a claim alive that no
// program holds a lock for (which root takes over, ending it with the run, where asked to).
void open_link(const std::string& device, const link_options& options, uucp_lock& lock) {
  // Only root opens a terminal that another program has claimed.
  if (options.clear_claim && geteuid() != 0) {
    refuse(device, "only root may clear a claim for exclusive use (--clear-claim)");
  }
  uucp_lock::check(device);
  if (const std::error_code error =
          link_port.open_input(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    // A terminal that another program has claimed for itself refuses the open.
    if (error.value() == EBUSY) refuse(device, claimed(device));
    refuse(device, open_failed(device, error.value()));
  }
  link_in.attach(link_port, device);
  link_port.set_timeout(options.timeout);
  const int fd = link_port.input_fd();
  link_in.trace_to(options.trace, trace_direction::from_portfolio);

  struct stat info {};
  if (fstat(fd, &info) != 0) refuse(device, os_error(errno));
  if (!S_ISCHR(info.st_mode)) refuse(device, "not a character device");

  // Only a terminal is a line to share. Any other character device (/dev/null, say) is used
  // as it is: a lock there would only collide with unrelated programs.
  const bool terminal = isatty(fd);
  if (terminal) {
    if (is_own_terminal(fd)) {
      refuse(device, "is this terminal; give the Portfolio's serial port");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) refuse(device, in_use(device));
      refuse(device, os_error(errno));
    }
    // Its flock is this run's and its lock file no live program's: a claim now is one that
    // no program holds a lock for, unless another program holds a record lock on it.
    const bool unheld = platform::claimed_by_another(fd);
    if (unheld && lock_held(info.st_dev, info.st_ino).value_or(false)) {
      refuse(device, in_use(device));
    }
    if (unheld && !options.clear_claim) refuse(device, unheld_claim(device));
    lock.take(device, options.warnings ? &std::cerr : nullptr);
    if (!link_port.settings().set_up(fd, options.baud)) {
      refuse(device, "cannot set up the line: " + os_error(errno));
    }
    // Taken over as the run's own, the claim ends with the run however it ends.
    if (unheld) {
      if (!link_port.settings().claim_exclusive()) refuse(device, os_error(errno));
      if (options.warnings) {
        std::cerr << "vantrel: warning: " << shown(device)
                  << ": clearing its claim for exclusive use, which no program held a lock for\n"
                  << std::flush;
      }
    }
  }

  // Without create or truncate: on anything but a character device they would destroy data.
  // Both descriptors stay non-blocking (which also keeps the opens from waiting for
  // carrier): a read takes what is there and waits in poll only when nothing is, and a line
  // that holds its output cannot hold a write beyond the time-out.
  if (const std::error_code error =
          link_port.open_output(device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    refuse(device, open_failed(device, error.value()));
  }
  link_out.attach(link_port, device);
  link_out.trace_to(options.trace, trace_direction::to_portfolio);
  if (terminal && !link_port.settings().claim_exclusive()) refuse(device, os_error(errno));

  link_in.set_timeout(options.timeout);
  link_out.set_timeout(options.timeout);
  if (options.trace) {
    termios settings{};
    const bool known = terminal && tcgetattr(fd, &settings) == 0;
    options.trace->line_ready(known ? std::optional(describe_line(settings)) : std::nullopt);
  }
}

// Closes link_out and the port's write side.
void close_output() {
  if (link_out.is_open()) link_out.close();
  link_port.close_output();
}

// Puts the port back as it was, then closes link_in and the port's read side. False when
// output had to be dropped on the way.
bool close_input() {
  const bool kept = !link_port.input_open() || link_port.restore(link_in.timeout());
  if (link_in.is_open()) link_in.close();
  link_port.close_input();
  return kept;
}

// Closes the link's output, then its input, which puts the line back as it was. Throws a
// failure when output had to be dropped on the way.
void close_link() {
  close_output();
  const std::string device = link_in.path();
  const auto timeout = link_in.timeout();
  // Output that never left is never a success.
  if (!close_input()) fail(device, held_output(timeout), exit_status::link);
}

// Closes whatever of the link is still open, reporting nothing: the run has failed already.
void close_quietly() {
  close_output();
  close_input();
}

}  // namespace

struct link_session::port_claim {
  uucp_lock lock;
};

link_session::link_session(const std::string& device, const link_options& options)
    : claim_(std::make_unique<port_claim>()) {
  try {
    open_link(device, options, claim_->lock);
  } catch (...) {
    close_quietly();
    throw;
  }
}

link_session::~link_session() { close_quietly(); }

void link_session::close() {
  close_link();
  claim_->lock.release();
}

}  // namespace vantrel
