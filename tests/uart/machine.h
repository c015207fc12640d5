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

// What it takes to boot the test machine: an emulator, a kernel and a static busybox.
struct machine_parts {
  std::string qemu;
  std::string kernel;
  std::string busybox;
};

// The parts found on this host, or why the machine cannot run here.
struct parts_search {
  std::optional<machine_parts> parts;
  std::string missing;
};
parts_search find_machine_parts();

using clock_type = std::chrono::steady_clock;

// A small x86-64 machine, emulated in software, with a real 8250 UART driver. Its first UART
// is its console, read by the host; its second, /dev/ttyS1, is wired to LINE_DEVICE on the
// host. It runs SCRIPT as root under busybox's sh, with vantrel, the probe and FILES in
// its file system, then powers off. Lines the script prints as "vantrel-uart: KEY VALUE"
// are its reports.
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

 private:
  void read_console();

  pid_t pid_ = -1;
  int console_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  std::map<std::string, std::string> reports_;
  bool stopped_ = false;
};

}  // namespace vantrel::uart

#endif
