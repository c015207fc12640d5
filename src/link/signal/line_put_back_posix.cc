/*
 * Undoes a run's changes to a terminal line with direct system calls whose results go unchecked.
 */
#include "link/signal/line_put_back_posix.h"

#include <sys/ioctl.h>
#include <termios.h>

#include "link/platform/platform.h"

namespace vantrel {

void put_line_back(const line_as_found& line, line_waiting_dropped dropped) {
  tcflush(line.fd, dropped == line_waiting_dropped::input ? TCIFLUSH : TCIOFLUSH);
  // TCSANOW does not wait for output to drain, as TCSADRAIN would.
  tcsetattr(line.fd, TCSANOW, line.settings);
  if (line.serial_flags_changed) platform::restore_serial_flags(line.fd, line.serial_flags);
  if (line.claimed) ioctl(line.fd, TIOCNXCL);
}

}  // namespace vantrel
