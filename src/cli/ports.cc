#include "cli/ports.h"

#include <iostream>

namespace vantrel {

bool print_ports(std::ostream& out, const std::string& root) {
  const auto ports = serial_ports(root);
  for (const auto& port : ports) {
    out << port.name;
    if (!port.target.empty()) out << " -> " << port.target;
    if (!port.driver.empty()) {
      out << "  (" << port.driver << (port.product.empty() ? "" : ": " + port.product) << ')';
    }
    out << '\n';
  }
  out << std::flush;
  if (ports.empty()) std::cerr << "vantrel: no serial ports found\n" << std::flush;
  return !ports.empty();
}

}  // namespace vantrel
