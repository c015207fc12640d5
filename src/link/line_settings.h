#ifndef VANTREL_LINK_LINE_SETTINGS_H
#define VANTREL_LINK_LINE_SETTINGS_H

#include <termios.h>

#include <string_view>

namespace vantrel {

// The settings of a terminal line, saved when the line is set up for a transfer and put back
// when the transfer ends, however it ends.
class line_settings {
 public:
  line_settings() = default;
  line_settings(const line_settings&) = delete;
  line_settings& operator=(const line_settings&) = delete;

  // Saves FD's settings and makes the line a transparent 8-bit line, keeping the speed, the
  // stop bits and hardware flow control. False, with errno set, when that fails.
  bool set_up(int fd);
  // Keeps other programs from opening the line while the transfer runs.
  bool claim_exclusive();
  // Lets pending output drain, then puts the saved settings back and releases the line.
  void restore();

 private:
  int fd_ = -1;
  bool exclusive_ = false;
  termios saved_{};
};

// From here on SIGINT, SIGTERM and SIGHUP put a line that is set up back as it was, print
// "vantrel: DEVICE: interrupted" and end the process by the same signal.
void restore_line_on_signals(std::string_view device);

}  // namespace vantrel

#endif
