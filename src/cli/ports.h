#ifndef VANTREL_CLI_PORTS_H
#define VANTREL_CLI_PORTS_H

#include <ostream>
#include <string>
#include <vector>

namespace vantrel {

// A serial port a user could mean: its path, for a stable name what it points to, and what
// sysfs tells of the hardware behind it.
struct listed_port {
  std::string path;
  std::string target;   // empty unless PATH is a link in /dev/serial/by-id
  std::string driver;   // the kernel's driver of the port: ftdi_sio, ch341-uart, serial8250...
  std::string product;  // for a USB adapter, the product name it gives
};

// The ports of the machine whose /dev and /sys are under ROOT ("" for this one): the stable
// names in /dev/serial/by-id, then every ttyUSB and ttyACM port and every ttyS port with a
// UART behind it, as sysfs shows them.
std::vector<listed_port> serial_ports(const std::string& root = "");

// Prints the ports of the machine under ROOT one per line, as "PATH", "PATH -> TARGET", and
// after two spaces "(DRIVER)" or "(DRIVER: PRODUCT)" where sysfs tells them; a note on
// standard error when there is none. False when there was none.
bool print_ports(std::ostream& out, const std::string& root = "");

}  // namespace vantrel

#endif
