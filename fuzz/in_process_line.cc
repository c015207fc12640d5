/*
 * Plays one scripted exchange: the constructor hands the peer's script to the line and borrows a
 * terminal's settings for it, and finish() yields the bytes the script gathered.
 */
#include "in_process_line.h"

#include <fcntl.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <utility>

#include "fuzz_check.h"
#include "link/line/line_settings_posix.h"

namespace vantrel::fuzz {

int process_terminal() {
  static const int terminal = [] {
    // Left open on purpose: closing the master would hang up the subordinate end.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0, "posix_openpt");
    const int fd = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(fd >= 0, "open of the pseudo-terminal");
    return fd;
  }();
  return terminal;
}

// The smallest time-out the command line allows; every answer ends in a hang-up, so that no
// run waits for it.
in_process_line::in_process_line(std::size_t request_size, std::string answer)
    : wire_(std::chrono::seconds(1),
            [this, request_size, answer = std::move(answer)](test::peer_end& portfolio) {
              // The script writes sent_ from its own thread, so sent_ is declared before wire_ to
              // be constructed first and destroyed last.
              sent_ = portfolio.read(request_size);
              if (sent_.size() == request_size) portfolio.write(answer);
              portfolio.hang_up();
              sent_ += portfolio.read(std::string::npos);
            }) {
  check(wire_.port().settings().set_up(process_terminal(), std::nullopt),
        "set-up of the pseudo-terminal");
}

const std::string& in_process_line::finish() {
  // Must come before sent_ is read, as the script may still be appending to it.
  wire_.finish();
  return sent_;
}

}  // namespace vantrel::fuzz
