#ifndef VANTREL_LINK_LINE_SERIAL_PORT_WIN32_H
#define VANTREL_LINK_LINE_SERIAL_PORT_WIN32_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "link/line/serial_port.h"
#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace vantrel {

// The path that opens the COM port NAME: "\\.\" before it unless it is there already, which
// COM10 and above need and the others take ("COM5", "com5" and "\\.\COM5" open the same port).
std::string com_port_path(std::string_view name);

// A serial port on Windows: a COM port opened for this run alone, its DCB and time-outs saved
// at the set-up and put back at the restore. Reads and writes wait through the port's own
// time-outs, in slices short enough to notice a port that went away. A port still open when
// it goes is put back and closed. Errors are Windows' own (GetLastError) in the system
// category.
class win32_serial_port final : public serial_port {
 public:
  win32_serial_port();
  win32_serial_port(const win32_serial_port&) = delete;
  win32_serial_port& operator=(const win32_serial_port&) = delete;
  ~win32_serial_port() override;

  // Opens the COM port NAME (see com_port_path) for reading and writing, shared with no one.
  std::error_code open(std::string_view name);
  bool is_open() const;
  // Saves the DCB and the time-outs, then makes the line a transparent 8-bit line: BAUD where
  // given (otherwise the speed as found), no parity, the stop bits and RTS/CTS as found, no
  // software flow control, binary, no error character, no NUL stripping, no abort on an error,
  // the modem's DSR ignored. Fails with ERROR_INVALID_PARAMETER where the port kept other
  // settings than these (a speed it cannot run at).
  std::error_code set_up(std::optional<unsigned long> baud);
  // How long the restore of a port still open at its end waits for its output.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  // Closes the port, putting it back first where it was set up.
  void close();
  // The port's HANDLE, for a test's own look at it; INVALID_HANDLE_VALUE when closed.
  void* native_handle() const;

  io_result read_some(char* dest, std::size_t size, wait_deadline until, ticker* tick) override;
  io_result write_some(std::string_view data, wait_deadline until, ticker* tick) override;
  std::size_t waiting() override;
  io_result wait_for_input(wait_deadline until) override;
  io_result drain(wait_deadline until, const wait_tick& tick) override;
  void purge() override;
  unsigned long baud() const override;
  std::chrono::milliseconds quiet_window() const override;
  bool hardware_flow_control() const override;
  bool output_waiting() const override;
  void drop_held_output() override;
  bool restore(std::chrono::milliseconds timeout) override;
  std::optional<std::string> description() const override;

 private:
  struct state;
  std::unique_ptr<state> state_;
  std::chrono::milliseconds timeout_{0};
};

}  // namespace vantrel

#endif
