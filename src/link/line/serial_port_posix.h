#ifndef VANTREL_LINK_LINE_SERIAL_PORT_POSIX_H
#define VANTREL_LINK_LINE_SERIAL_PORT_POSIX_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "link/line/line_settings_posix.h"
#include "link/line/serial_port.h"
#include "link/stream/descriptor_channel_posix.h"

namespace vantrel {

// A serial port on POSIX: a descriptor to read the line on and one to write it on (the two
// opens of the device, or a test's socket pair), and the line's settings, saved at the set-up
// and put back at the restore. A port still open when it goes is put back and closed.
class posix_serial_port final : public serial_port {
 public:
  posix_serial_port() = default;
  posix_serial_port(const posix_serial_port&) = delete;
  posix_serial_port& operator=(const posix_serial_port&) = delete;
  ~posix_serial_port() override;

  // Opens DEVICE with the open(2) FLAGS as the side that the line is read on, or written on.
  std::error_code open_input(const std::string& device, int flags);
  std::error_code open_output(const std::string& device, int flags);
  // Takes over IN and OUT, already open, as the two sides.
  void adopt(int in, int out);
  int input_fd() const { return input_.fd(); }
  bool input_open() const { return input_.is_open(); }
  // The line's settings, set up through them (on the input side, or a terminal of a test's).
  line_settings& settings() { return settings_; }
  // How long the restore of a port still open at its end waits for its output.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  // Closes one side; a side that is not open stays closed.
  void close_output();
  void close_input();

  io_result read_some(char* dest, std::size_t size, wait_deadline until, ticker* tick) override;
  io_result write_some(std::string_view data, wait_deadline until, ticker* tick) override;
  std::size_t waiting() override;
  io_result drain(wait_deadline until, const wait_tick& tick) override;
  void purge() override;
  unsigned long baud() const override { return settings_.baud(); }
  std::chrono::milliseconds quiet_window() const override { return settings_.quiet_window(); }
  bool hardware_flow_control() const override { return settings_.hardware_flow_control(); }
  bool output_waiting() const override { return settings_.output_waiting(); }
  void drop_held_output() override { settings_.drop_held_output(); }
  bool restore(std::chrono::milliseconds timeout) override;
  std::optional<std::string> description() const override;

 private:
  descriptor_channel input_;
  descriptor_channel output_;
  line_settings settings_;
  std::chrono::milliseconds timeout_{0};
};

}  // namespace vantrel

#endif
