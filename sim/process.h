#ifndef VANTREL_SIM_PROCESS_H
#define VANTREL_SIM_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantrel::sim {

// How a program is started: where its standard streams go (paths opened for it; an empty
// path leaves that descriptor closed), and more.
struct program_options {
  std::string in = "/dev/null";
  // A descriptor of the starter's that is standard input instead; -1: none.
  int in_descriptor = -1;
  std::string out = "/dev/null";
  std::string err = "/dev/null";
  // Start it as the leader of a session of its own, with no controlling terminal.
  bool own_session = false;
  // With own_session: a terminal that becomes its controlling terminal, on no descriptor.
  std::string terminal = {};
  // The current folder it starts in; empty: the starter's.
  std::string folder = {};
  // NAME=VALUE entries added to the environment it inherits.
  std::vector<std::string> environment = {};
  // Signals it starts with ignored; all others handled by it start with their defaults.
  std::vector<int> ignored = {};
  // Signals it starts with blocked; none else.
  std::vector<int> blocked = {};
};

// Starts ARGV[0] with ARGV and the default signal dispositions; throws std::system_error.
pid_t start_program(const std::vector<std::string>& argv, const program_options& options);

struct program_end {
  int status = -1;      // the exit status, or 128 + the signal that ended it
  int signal = 0;       // the signal that ended it, if one did
  bool killed = false;  // it outlived the deadline and was killed
  rusage usage{};
  std::chrono::steady_clock::duration elapsed{};  // from the call to its end
};

// Waits for PID to end, killing it when it outlives DEADLINE. Its elapsed time counts from
// STARTED, taken before the program was started, so that it is never short.
program_end wait_for_program(
    pid_t pid, std::chrono::steady_clock::duration deadline,
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now());

}  // namespace vantrel::sim

#endif
