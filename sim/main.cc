// vantrel-sim: a simulated Portfolio on a pseudo-terminal, for trying vantrel without one.

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "link/lock/port_holder_posix.h"
#include "sim/endpoint.h"
#include "sim/options.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"

namespace {

using namespace vantrel::sim;

// Waits for a program to open the device and send the first byte of a request. While no
// program has the device open, the master side reports that at once, so poll at a gentle pace.
std::uint8_t next_request_byte(endpoint& line) {
  for (;;) {
    try {
      return line.get();
    } catch (const line_closed&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

// True while some program has the device side open: the master side then reports no hang-up.
bool device_open(const pseudo_terminal& line) {
  pollfd watch{line.master(), POLLOUT, 0};
  return poll(&watch, 1, 0) >= 0 && (watch.revents & POLLHUP) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  sim_command_line options;
  try {
    options = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::invalid_argument& error) {
    std::cerr << "vantrel-sim: " << error.what() << "\n"
              << "Try 'vantrel-sim --help' for more information.\n";
    return 1;
  }
  if (options.help) {
    std::cout << sim_usage;
    return 0;
  }
  struct stat info {};
  if (stat(options.portfolio.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    std::cerr << "vantrel-sim: " << options.portfolio.folder.string() << ": not a folder\n";
    return 1;
  }

  pseudo_terminal line(!options.cooked);
  std::cout << line.device() << std::endl;
  const bool hangs_up = options.portfolio.hang_up_after_bytes.has_value() ||
                        options.portfolio.hang_up_after_blocks.has_value();
  std::cerr << "vantrel-sim: serving " << options.portfolio.folder.string()
            << " as the Portfolio's drive on " << line.device()
            << (options.once ? " for one request\n"
                : hangs_up   ? " until it hangs up as asked\n"
                             : " until interrupted\n");
  endpoint peer(line);
  portfolio drive(options.portfolio, std::cerr);
  if (options.portfolio.stale_bytes > 0) {
    // An earlier transfer is under way from the start: the held device side keeps what is
    // sent until a program opens the device and reads it, as a real line would.
    try {
      drive.send_stale(peer);
    } catch (const line_closed&) {
    } catch (const std::system_error& error) {
      std::cerr << "vantrel-sim: " << error.what() << "\n";
    }
  }
  line.release_holder();

  bool first = true;
  do {
    if (first && options.portfolio.hold_output) {
      // This fault starts once a program has the device open.
      while (!device_open(line)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      peer.hold_output();
    }
    first = false;
    std::uint8_t command = next_request_byte(peer);
    // The program that sent it: a hang-up then waits until it has read all that was sent.
    struct stat device {};
    if (stat(line.device().c_str(), &device) == 0) {
      if (pid_t program = vantrel::process_holding(device.st_rdev)) peer.follow_reader(program);
    }
    try {
      drive.serve(peer, command);
      if (options.once) peer.read_until_closed();
    } catch (const line_closed&) {
      if (line.hung_up()) {
        // The device is gone with the hang-up; a new run needs a new simulator.
        std::cerr << "vantrel-sim: hung up as asked; exiting\n";
        return 0;
      }
      std::cerr << "vantrel-sim: the line closed during the exchange\n";
    }
  } while (!options.once);
  return 0;
}
