#ifndef VANTREL_CLI_PORTS_H
#define VANTREL_CLI_PORTS_H

#include <ostream>
#include <string>
#include <vector>

namespace vantrel {

// An entry of --list: a serial port a user could mean, as the system describes it.
struct port_entry {
  std::string name;     // what to give as DEVICE: /dev/ttyUSB0, or a stable name for it
  std::string target;   // for a stable name, the port it stands for; empty otherwise
  std::string driver;   // the port's driver, where the system tells it: ftdi_sio, serial8250...
  std::string product;  // for an adapter, the product name it gives, where the system tells it
};

// The serial ports of the machine whose root folder is ROOT ("" for this one), in the order
// --list shows them. On POSIX: the stable names in /dev/serial/by-id, then every ttyUSB and
// ttyACM port and every ttyS port with a UART behind it, as sysfs shows them, or else the
// ports that /dev holds by their names.
std::vector<port_entry> serial_ports(const std::string& root = "");

// Prints the ports of the machine under ROOT one per line, as "NAME", "NAME -> TARGET", and
// after two spaces "(DRIVER)" or "(DRIVER: PRODUCT)" where the system tells them; a note on
// standard error when there is none. False when there was none.
bool print_ports(std::ostream& out, const std::string& root = "");

}  // namespace vantrel

#endif
