#ifndef VANTREL_LINK_LINE_LINE_SETTINGS_POSIX_H
#define VANTREL_LINK_LINE_LINE_SETTINGS_POSIX_H

#include <termios.h>

#include <chrono>
#include <optional>

#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace vantrel {

// The settings of a terminal line, saved when the line is set up for a transfer and put back
// when the transfer ends, however it ends.
class line_settings {
 public:
  line_settings() = default;
  line_settings(const line_settings&) = delete;
  line_settings& operator=(const line_settings&) = delete;

  // Saves FD's settings and makes the line a transparent 8-bit line, keeping the stop bits,
  // hardware flow control and, unless BAUD is given, the speed. False, with errno set, when
  // that fails (EINVAL for a BAUD that the system's lines cannot run at). The saved settings, and
  // later the claim, are registered for a signal to put the line back too. A serial driver that has
  // a low_latency flag gets it set, where it is not set yet (an FTDI adapter then passes received
  // bytes on after 1 ms, not 16); a line without one (a pseudo-terminal) is left as it is.
  bool set_up(int fd, std::optional<unsigned long> baud);
  // Keeps other programs from opening the line while the transfer runs.
  bool claim_exclusive();
  // How long the line must stay silent before the Portfolio counts as done sending.
  std::chrono::milliseconds quiet_window() const;
  // The line's speed in bits per second; 0 when the system does not name it.
  unsigned long baud() const;

  // Output that the line did not take in time is dropped at the restore, not waited for.
  void drop_held_output() { output_held_ = true; }
  // True when output that the driver took has still not left the line.
  bool output_waiting() const;
  bool hardware_flow_control() const { return fd_ >= 0 && (raw_.c_cflag & CRTSCTS) != 0; }
  // Waits until pending output has left the line, until UNTIL (none: as long as it takes);
  // output still there then is dropped. TICK is called meanwhile. 0, ETIME when the time ran
  // out or the output was held, or the errno of the failure.
  int drain(wait_deadline until, const wait_tick& tick = {});
  // Drains as above, then puts the saved settings and the low_latency flag back and releases
  // the line. False when output was dropped because the line held it.
  bool restore(std::chrono::milliseconds timeout);

 private:
  void set_low_latency();

  int fd_ = -1;
  bool exclusive_ = false;
  bool output_held_ = false;
  bool low_latency_set_ = false;  // by set_up, so that restore clears it again
  int serial_flags_ = 0;          // the driver's serial flags before that
  termios saved_{};
  termios raw_{};
};

}  // namespace vantrel

#endif
