/*
 * Joins two descriptor channels and the line's settings into one port: reads and queue queries use
 * the input descriptor, writes the output one, while drain and restore go through the settings.
 * Opening or adopting descriptors sets nothing up; the caller does that through the settings.
 */
#include "link/line/serial_port_posix.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "link/trace/trace.h"

namespace vantrel {

posix_serial_port::~posix_serial_port() {
  close_output();
  // The restore comes before the input side closes, since the settings were set up on that
  // descriptor.
  if (input_.is_open()) restore(timeout_);
  close_input();
}

std::error_code posix_serial_port::open_input(const std::string& device, int flags) {
  return input_.open(device, flags);
}

std::error_code posix_serial_port::open_output(const std::string& device, int flags) {
  return output_.open(device, flags);
}

void posix_serial_port::adopt(int in, int out) {
  input_.adopt(in);
  output_.adopt(out);
}

void posix_serial_port::close_output() {
  if (output_.is_open()) output_.close();
}

void posix_serial_port::close_input() {
  if (input_.is_open()) input_.close();
}

io_result posix_serial_port::read_some(char* dest, std::size_t size, wait_deadline until,
                                       ticker* tick) {
  return input_.read_some(dest, size, until, tick);
}

io_result posix_serial_port::write_some(std::string_view data, wait_deadline until, ticker* tick) {
  return output_.write_some(data, until, tick);
}

std::size_t posix_serial_port::waiting() {
  int waiting = 0;
  // A failed ioctl or a negative count gives 0, so the cast cannot wrap.
  return ioctl(input_.fd(), FIONREAD, &waiting) == 0 && waiting > 0
             ? static_cast<std::size_t>(waiting)
             : 0;
}

io_result posix_serial_port::drain(wait_deadline until, const wait_tick& tick) {
  const int error = settings_.drain(until, tick);
  if (error == 0) return {};
  // Only ETIME counts as a time-out; any other error keeps its number.
  if (error == ETIME) return {io_status::timed_out};
  return {io_status::failed, 0, std::error_code(error, std::system_category())};
}

// One descriptor is enough: both queues belong to the terminal.
void posix_serial_port::purge() { tcflush(input_.fd(), TCIOFLUSH); }

bool posix_serial_port::restore(std::chrono::milliseconds timeout) {
  return settings_.restore(timeout);
}

std::optional<std::string> posix_serial_port::description() const {
  termios now{};
  // A socket pair fails isatty and so has no description.
  if (!input_.is_open() || !isatty(input_.fd()) || tcgetattr(input_.fd(), &now) != 0) {
    return std::nullopt;
  }
  return describe_line(now);
}

}  // namespace vantrel
