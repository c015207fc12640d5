#include "cli/ports.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "link/platform/platform.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// "ttyS2" before "ttyS10": runs of digits compare as numbers.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) &&
        std::isdigit(static_cast<unsigned char>(b[j]))) {
      std::size_t i_end = a.find_first_not_of("0123456789", i);
      std::size_t j_end = b.find_first_not_of("0123456789", j);
      if (i_end == std::string::npos) i_end = a.size();
      if (j_end == std::string::npos) j_end = b.size();
      const std::string x = a.substr(i, i_end - i), y = b.substr(j, j_end - j);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// A ttyS port without a UART behind it reads as type 0 (PORT_UNKNOWN).
bool has_uart(const fs::path& tty) {
  std::ifstream type(tty / "type");
  int value = 0;
  return type >> value && value != 0;
}

// The first line of a sysfs attribute, with whatever would garble a line of the list
// (control characters, from a device's own descriptor) shown as '?'.
std::string attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  for (char& c : text) {
    if (std::iscntrl(static_cast<unsigned char>(c))) c = '?';
  }
  return text;
}

// The driver of the tty NAME, and the product name of the USB device it sits on: a ttyUSB's
// device is the usb-serial port, two levels below the USB device; a ttyACM's is the USB
// interface, one level below. The USB device is the first folder up that has an idVendor.
void describe(const fs::path& ttys, const std::string& name, listed_port& port) {
  std::error_code error;
  const fs::path device = fs::canonical(ttys / name / "device", error);
  if (error) return;
  // Since Linux 6.5 a UART's tty hangs from a "port" on the serial-base bus, below a "ctrl":
  // the hardware's own driver is on the first device above them.
  fs::path bound = device;
  for (int level = 0; level < 3 && bound.has_relative_path(); ++level) {
    const fs::path driver = fs::read_symlink(bound / "driver", error);
    if (error) break;
    if (driver.string().find("/serial-base/") == std::string::npos) {
      port.driver = driver.filename().string();
      break;
    }
    bound = bound.parent_path();
  }
  fs::path up = device;
  for (int level = 0; level < 4 && up.has_relative_path(); ++level, up = up.parent_path()) {
    if (fs::exists(up / "idVendor", error)) {
      port.product = attribute(up / "product");
      return;
    }
  }
}

}  // namespace

std::vector<listed_port> serial_ports(const std::string& root) {
  std::vector<listed_port> ports;
  std::error_code error;
  const fs::path by_id = fs::path(root + "/dev/serial/by-id");
  const std::string descriptions = platform::tty_descriptions(root);
  // Without descriptions of the lines, the ports are found by their names in /dev.
  const fs::path ttys = descriptions.empty() ? fs::path(root + "/dev") : fs::path(descriptions);
  std::vector<std::string> stable;
  for (const auto& entry : fs::directory_iterator(by_id, error)) {
    stable.push_back(entry.path().filename().string());
  }
  std::sort(stable.begin(), stable.end(), natural_less);
  for (const auto& name : stable) {
    std::error_code ignored;
    const fs::path link = by_id / name;
    fs::path target = fs::read_symlink(link, ignored);
    if (target.is_relative()) target = (by_id / target).lexically_normal();
    std::string shown_target = target.string();
    if (!root.empty() && shown_target.starts_with(root)) shown_target.erase(0, root.size());
    ports.push_back({"/dev/serial/by-id/" + name, shown_target, "", ""});
    describe(ttys, target.filename().string(), ports.back());
  }

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(ttys, error)) {
    const std::string name = entry.path().filename().string();
    const platform::port_name kind = platform::serial_port_name(name);
    if (kind == platform::port_name::port ||
        (kind == platform::port_name::uart && has_uart(entry.path()))) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end(), natural_less);
  for (const auto& name : names) {
    ports.push_back({"/dev/" + name, "", "", ""});
    describe(ttys, name, ports.back());
  }
  return ports;
}

bool print_ports(std::ostream& out, const std::string& root) {
  const auto ports = serial_ports(root);
  for (const auto& port : ports) {
    out << port.path;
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
