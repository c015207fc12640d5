// In-process tests of the list of serial ports, on a machine tree of the test's own.
#include "cli/ports.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "rig.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

// A tty in the tree's sysfs, with the UART type that a ttyS port reports.
void add_tty(const test::temp_dir& root, const std::string& name, const char* type = nullptr) {
  const fs::path folder = root.path() / "sys/class/tty" / name;
  fs::create_directories(folder);
  if (type) test::write_file((folder / "type").string(), type);
}

TEST(Ports, ListsStableNamesThenThePortsWithHardware) {
  test::temp_dir root;
  add_tty(root, "tty1");
  add_tty(root, "console");
  add_tty(root, "ttyS0", "4\n");
  add_tty(root, "ttyS1", "0\n");  // no UART behind it
  add_tty(root, "ttyS10", "4\n");
  add_tty(root, "ttyS2", "4\n");
  add_tty(root, "ttyUSB0");
  add_tty(root, "ttyACM1");
  fs::create_directories(root.path() / "dev/serial/by-id");
  fs::create_symlink("../../ttyUSB0", root.path() / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");

  const auto ports = serial_ports(root.path().string());
  std::vector<std::string> listed;
  for (const auto& port : ports) {
    listed.push_back(port.path + (port.target.empty() ? "" : " -> " + port.target));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0 -> /dev/ttyUSB0",
                        "/dev/ttyACM1",
                        "/dev/ttyS0",
                        "/dev/ttyS2",
                        "/dev/ttyS10",
                        "/dev/ttyUSB0",
                    }));
}

TEST(Ports, NoneOnAMachineWithoutThem) {
  test::temp_dir root;
  add_tty(root, "tty1");
  EXPECT_TRUE(serial_ports(root.path().string()).empty());
}

}  // namespace
}  // namespace vantrel
