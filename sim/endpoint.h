#ifndef VANTREL_SIM_ENDPOINT_H
#define VANTREL_SIM_ENDPOINT_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/pseudo_terminal.h"

namespace vantrel::sim {

// The other side has closed the device, the line was hung up, or the endpoint was stopped.
struct line_closed : std::runtime_error {
  line_closed() : std::runtime_error("line closed") {}
};

// The Portfolio's end of the line: blocking byte I/O on the master side of a pseudo-terminal.
// Every wait also watches STOP_FD, when given: once it is readable, every call throws
// line_closed, so that a peer never outlives the run it serves.
class endpoint {
 public:
  // READER, when known, is the process that reads the device side: a hang-up then waits
  // until it has read every byte written after the first byte it sent.
  explicit endpoint(pseudo_terminal& line, int stop_fd = -1, pid_t reader = -1)
      : line_(line), stop_fd_(stop_fd), reader_(reader) {}

  // From now on READER is the process that reads the device side, as if given from the start
  // and with its first byte just come.
  void follow_reader(pid_t reader);

  // Paces both directions at BAUD bits per second, 10 bits a character, as a real line
  // would: written bytes reach the other side no sooner than their time on the line, and
  // nothing is written before the bytes read so far have had theirs. 0 runs at the
  // pseudo-terminal's own speed.
  void pace(std::size_t baud);

  // Holds what is written as a USB serial adapter's latency timer holds what it receives: a
  // byte waits until LATENCY after the first byte held, or until 62 are held (a full USB
  // packet), and then all go together. 0 holds nothing.
  void hold_for(std::chrono::milliseconds latency) { latency_ = latency; }
  // Sleeps for LENGTH, letting held bytes go when their time comes.
  void pause(std::chrono::steady_clock::duration length);

  std::uint8_t get();
  std::string read(std::size_t count);
  // Everything that arrives until the other side closes the device.
  std::string read_until_closed();
  void write(std::string_view bytes);
  // Closes the line; every later call throws line_closed.
  void hang_up();
  // Stops the other side's output from reaching this end.
  void hold_output() { line_.hold_device_output(); }
  // True when a byte is waiting, without taking it.
  bool has_input();

 private:
  void wait(short events);
  bool stopped() const;
  bool fill();

  pseudo_terminal& line_;
  int stop_fd_;
  pid_t reader_;
  // Bytes written, and what the reader had read in all, when its first byte came.
  std::uint64_t written_ = 0;
  std::optional<std::uint64_t> written_at_start_;
  std::uint64_t read_at_start_ = 0;
  std::string buffer_;
  std::size_t begin_ = 0;
  // The pace: a character's time on the line, and when the line is free in each direction.
  std::chrono::nanoseconds character_time_{0};
  std::chrono::steady_clock::time_point sent_until_{}, taken_until_{}, filled_at_{};
  std::size_t chunk_ = 0;  // bytes written at once, about 10 ms of the line
  void take_time(std::size_t count);
  void write_now(std::string_view bytes);
  // The adapter: bytes held since held_until_ - latency_, and letting them go.
  std::chrono::milliseconds latency_{0};
  std::string held_;
  std::chrono::steady_clock::time_point held_until_{};
  void deliver(std::string_view bytes);
  void release_held();
  void release_held_by(std::chrono::steady_clock::time_point when);
};

}  // namespace vantrel::sim

#endif
