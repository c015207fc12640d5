#ifndef VANTREL_CLI_PORTS_H
#define VANTREL_CLI_PORTS_H

#include <ostream>
#include <string>
#include <vector>

namespace vantrel {

// A serial port a user could mean: its path, and for a stable name what it points to.
struct serial_port {
  std::string path;
  std::string target;  // empty unless PATH is a link in /dev/serial/by-id
};

// The ports of the machine whose /dev and /sys are under ROOT ("" for this one): the stable
// names in /dev/serial/by-id, then every ttyUSB and ttyACM port and every ttyS port with a
// UART behind it, as sysfs shows them.
std::vector<serial_port> serial_ports(const std::string& root = "");

// Prints them one per line ("PATH" or "PATH -> TARGET"); a note on standard error when there
// is none.
void print_ports(std::ostream& out);

}  // namespace vantrel

#endif
