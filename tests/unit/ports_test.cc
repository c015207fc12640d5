// In-process tests of the list of serial ports, on a machine tree of the test's own.
#include "cli/ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <sstream>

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
  skip_unless_platform(tty_descriptions);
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
    listed.push_back(port.name + (port.target.empty() ? "" : " -> " + port.target));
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

// Without descriptions of the lines, the ports are the entries of /dev with a port's name.
TEST(Ports, AreFoundByTheirDevNamesWithoutDescriptions) {
  skip_unless_platform(ports_by_dev_names);
  test::temp_dir root;
  fs::create_directories(root.path() / "dev/serial/by-id");
  for (const char* name :
       {"ttyUSB0", "ttyS10", "ttyS2", "cu.usbserial-A1", "cuaU0", "null", "tty1", "console"}) {
    test::write_file((root.path() / "dev" / name).string(), "");
  }
  fs::create_symlink("../../ttyUSB0", root.path() / "dev/serial/by-id/usb-FTDI_FT232R-if00-port0");

  std::vector<std::string> listed;
  for (const auto& port : serial_ports(root.path().string())) {
    listed.push_back(port.name + (port.target.empty() ? "" : " -> " + port.target));
    EXPECT_EQ(port.driver, "") << port.name;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0 -> /dev/ttyUSB0",
                        "/dev/cu.usbserial-A1",
                        "/dev/cuaU0",
                        "/dev/ttyS2",
                        "/dev/ttyS10",
                        "/dev/ttyUSB0",
                    }));
}

// A device in the tree's sysfs at DEVICE (under sys/devices), bound to DRIVER of BUS.
void bind(const test::temp_dir& root, const std::string& device, const std::string& bus,
          const std::string& driver) {
  const fs::path drivers = root.path() / "sys/bus" / bus / "drivers" / driver;
  fs::create_directories(drivers);
  const fs::path at = root.path() / "sys/devices" / device;
  fs::create_directories(at);
  fs::create_directory_symlink(drivers, at / "driver");
}

// Such a device with the tty NAME below it and in /sys/class/tty, as the kernel lays them out.
void add_device_tty(const test::temp_dir& root, const std::string& device, const std::string& bus,
                    const std::string& driver, const std::string& name) {
  bind(root, device, bus, driver);
  const fs::path sys = root.path() / "sys";
  const fs::path tty = sys / "devices" / device / "tty" / name;
  fs::create_directories(tty);
  fs::create_directory_symlink("../..", tty / "device");
  fs::create_directories(sys / "class/tty");
  fs::create_directory_symlink(tty, sys / "class/tty" / name);
}

// A USB device at sys/devices/USB, with its vendor and product name.
void add_usb_device(const test::temp_dir& root, const std::string& usb, const std::string& vendor,
                    const std::string& product) {
  const fs::path at = root.path() / "sys/devices" / usb;
  fs::create_directories(at);
  test::write_file((at / "idVendor").string(), vendor + "\n");
  test::write_file((at / "product").string(), product + "\n");
}

// The list names each port's driver and, for a USB adapter, its product: a ttyUSB port sits
// two levels below its USB device, a ttyACM port (the USB interface itself) one.
TEST(Ports, TellTheDriverAndTheAdaptersProduct) {
  skip_unless_platform(tty_descriptions);
  test::temp_dir root;
  const std::string hub = "pci0000:00/0000:00:14.0/usb1/";
  add_usb_device(root, hub + "1-2", "0403", "FT232R USB UART");
  add_device_tty(root, hub + "1-2/1-2:1.0/ttyUSB0", "usb-serial", "ftdi_sio", "ttyUSB0");
  add_usb_device(root, hub + "1-3", "1a86", "USB Serial");
  add_device_tty(root, hub + "1-3/1-3:1.0/ttyUSB1", "usb-serial", "ch341-uart", "ttyUSB1");
  // A product name with a terminal's escape in it shows without it.
  add_usb_device(root, hub + "1-4", "2341", "Modem\x1b[2J One");
  add_device_tty(root, hub + "1-4/1-4:1.0", "usb", "cdc_acm", "ttyACM0");
  // A UART as Linux 6.5 on lays it out: its tty on a port and a controller of serial_core's
  // own, below the hardware's device; and as earlier kernels do, right on the hardware.
  bind(root, "pnp0/00:00", "pnp", "serial");
  bind(root, "pnp0/00:00/00:00:0", "serial-base", "ctrl");
  add_device_tty(root, "pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port", "ttyS0");
  add_device_tty(root, "platform/serial8250", "platform", "serial8250", "ttyS2");
  for (const char* uart : {"ttyS0", "ttyS2"}) {
    test::write_file((root.path() / "sys/class/tty" / uart / "type").string(), "4\n");
  }
  add_tty(root, "ttyS1", "4\n");  // a UART that sysfs tells nothing more of
  fs::create_directories(root.path() / "dev/serial/by-id");
  fs::create_symlink("../../ttyUSB0",
                     root.path() / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
  fs::create_symlink("../../ttyUSB1",
                     root.path() / "dev/serial/by-id/usb-1a86_USB_Serial-if00-port0");

  std::ostringstream text;
  print_ports(text, root.path().string());
  EXPECT_EQ(text.str(),
            "/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0 -> /dev/ttyUSB1  (ch341-uart: USB "
            "Serial)\n"
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0 -> /dev/ttyUSB0  "
            "(ftdi_sio: FT232R USB UART)\n"
            "/dev/ttyACM0  (cdc_acm: Modem?[2J One)\n"
            "/dev/ttyS0  (serial)\n"
            "/dev/ttyS1\n"
            "/dev/ttyS2  (serial8250)\n"
            "/dev/ttyUSB0  (ftdi_sio: FT232R USB UART)\n"
            "/dev/ttyUSB1  (ch341-uart: USB Serial)\n");
}

TEST(Ports, NoneOnAMachineWithoutThem) {
  test::temp_dir root;
  add_tty(root, "tty1");
  EXPECT_TRUE(serial_ports(root.path().string()).empty());
}

}  // namespace
}  // namespace vantrel
