#ifndef VANTREL_TESTS_UART_MACHINE_H
#define VANTREL_TESTS_UART_MACHINE_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "uart/initramfs.h"

namespace vantrel::uart {

// The serial port that the machine's line is wired to.
enum class line_kind {
  uart_8250,  // the second 8250 UART, /dev/ttyS1, of Debian's cloud kernel
  ftdi,       // an FTDI USB serial adapter on xHCI, /dev/ttyUSB0, of Debian's standard kernel
};

// The device of that port in the machine.
std::string port_of(line_kind line);

// The serial number of the emulated FTDI chip, as a real chip has one of its own.
inline constexpr const char* ftdi_serial_number = "VT000001";

// What it takes to boot the test machine: an emulator, a kernel (with the modules it loads,
// in their order) and a static busybox.
struct machine_parts {
  line_kind line = line_kind::uart_8250;
  std::string qemu;
  std::string kernel;
  std::vector<std::string> modules;
  std::string busybox;
};

// The parts found on this host for a machine with LINE, or why it cannot run here.
struct parts_search {
  std::optional<machine_parts> parts;
  std::string missing;
};
parts_search find_machine_parts(line_kind line = line_kind::uart_8250);

using clock_type = std::chrono::steady_clock;

// A small x86-64 machine, emulated in software, with real serial drivers. Its first UART is
// its console, read by the host; its line (its second UART, or an emulated FTDI chip on USB
// whose driver latency timer starts at 16 ms, as a real chip's) is wired to LINE_DEVICE on the
// host. It runs SCRIPT as root under busybox's sh, with vantrel, the probe and FILES in its
// file system, sysfs mounted and a lock folder as Debian has it, then powers off. Lines the
// script prints as "vantrel-uart: KEY VALUE" are its reports. With the FTDI chip, the console
// also shows each control request that the chip gets, as "usb_serial_handle_control" lines.
class machine {
 public:
  machine(const machine_parts& parts, const std::filesystem::path& folder,
          const std::string& line_device, const std::string& script,
          const std::vector<guest_file>& files);
  machine(const machine&) = delete;
  machine& operator=(const machine&) = delete;
  ~machine();

  // The report KEY, once it has come; nullopt when the machine stops or DEADLINE passes first.
  std::optional<std::string> wait_for(const std::string& key, clock_type::time_point deadline);
  // Everything the console showed, for failure messages.
  std::string console() const;
  // The console's lines so far, in the order they came, each trace line on its own.
  std::vector<std::string> lines() const;

 private:
  void read_console();

  pid_t pid_ = -1;
  int console_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::vector<std::string> lines_;
  std::map<std::string, std::string> reports_;
  bool stopped_ = false;
};

}  // namespace vantrel::uart

#endif
