#ifndef VANTREL_LINK_SIGNAL_LINE_PUT_BACK_POSIX_H
#define VANTREL_LINK_SIGNAL_LINE_PUT_BACK_POSIX_H

#include <termios.h>

namespace vantrel {

// What a run changed on a terminal line, to put it back as the run found it.
struct line_as_found {
  int fd = -1;
  const termios* settings = nullptr;  // as found; must be set
  bool serial_flags_changed = false;  // the run set the driver's low_latency flag
  int serial_flags = 0;               // the driver's serial flags before it did
  bool claimed = false;               // the run holds the line's exclusive claim (TIOCEXCL)
};

// What is dropped of the bytes that wait on the line: the input alone, where the output has
// been waited for (or dropped) already, or both, where nothing may wait for the line.
enum class line_waiting_dropped { input, input_and_output };

// Puts LINE back, in this order: drops what waits on it as DROPPED says (tcflush), sets the
// settings as found at once (tcsetattr, TCSANOW), gives the serial driver its flags back
// where the run changed them, and releases the exclusive claim where the run holds it
// (TIOCNXCL). Input goes first, so that settings with echo cannot send it back to the
// Portfolio. Each step is taken whatever the one before did: the run is ending, and nothing
// is reported. Async-signal-safe, for the signal handler as for the run's own end.
void put_line_back(const line_as_found& line, line_waiting_dropped dropped);

}  // namespace vantrel

#endif
