#ifndef VANTREL_SIM_SESSION_H
#define VANTREL_SIM_SESSION_H

#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/endpoint.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"

namespace vantrel::sim {

// The Portfolio's part in a session: it talks on the master side while the program runs as
// process PROGRAM.
using peer_fn = std::function<void(endpoint& line, pid_t program)>;

struct session_end {
  program_end program;
  std::string peer_error;                  // an unexpected failure in the peer
  std::optional<termios> settings_before;  // of the line, just before the program started
  std::optional<termios> settings_after;   // of the line, once the program had ended
  bool claimed_after = false;  // the line still refuses other openers once the program ended
};

// Runs ARGV, started as OPTIONS say, while PEER answers on LINE, which must still hold its device
// side. The program is killed if it outlives DEADLINE; the peer is stopped once the program has
// ended and the line is released.
session_end run_session(pseudo_terminal& line, const std::vector<std::string>& argv,
                        const program_options& options, const peer_fn& peer,
                        std::chrono::steady_clock::duration deadline);

}  // namespace vantrel::sim

#endif
