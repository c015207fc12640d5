#include "cli/ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>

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

}  // namespace

std::vector<serial_port> serial_ports(const std::string& root) {
  std::vector<serial_port> ports;
  std::error_code error;
  const fs::path by_id = fs::path(root + "/dev/serial/by-id");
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
    ports.push_back({"/dev/serial/by-id/" + name, shown_target});
  }

  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(root + "/sys/class/tty"), error)) {
    const std::string name = entry.path().filename().string();
    const bool usb = name.starts_with("ttyUSB") || name.starts_with("ttyACM");
    if (usb || (name.starts_with("ttyS") && has_uart(entry.path()))) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), natural_less);
  for (const auto& name : names) ports.push_back({"/dev/" + name, ""});
  return ports;
}

void print_ports(std::ostream& out) {
  const auto ports = serial_ports();
  for (const auto& port : ports) {
    out << port.path;
    if (!port.target.empty()) out << " -> " << port.target;
    out << '\n';
  }
  out << std::flush;
  if (ports.empty()) std::cerr << "vantrel: no serial ports found\n" << std::flush;
}

}  // namespace vantrel
