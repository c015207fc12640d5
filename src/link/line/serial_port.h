#ifndef VANTREL_LINK_LINE_SERIAL_PORT_H
#define VANTREL_LINK_LINE_SERIAL_PORT_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace vantrel {

// The serial port of a transfer, as the transfer needs it: the bytes of the line (a channel
// that reads what has come and writes what the port takes, each waiting until a deadline),
// what waits to be read, the wait for output to leave the line, and the port's settings.
// The system's port opens it, sets it up and puts it back as it found it.
class serial_port : public byte_channel {
 public:
  virtual ~serial_port() = default;

  // How many received bytes wait to be read now; 0 where the port cannot tell.
  virtual std::size_t waiting() = 0;
  // Waits until the output that the port took has left the line, until UNTIL (none: as long
  // as it takes), calling TICK meanwhile; output still there then is dropped. Done, timed
  // out (also at once, dropping it, once the held output is to be dropped), or failed.
  virtual io_result drain(wait_deadline until, const wait_tick& tick) = 0;
  // Drops what was received and not read, and what was written and not sent.
  virtual void purge() = 0;

  // The line's speed in bits per second; 0 when the port does not name it.
  virtual unsigned long baud() const = 0;
  // How long the line must stay silent before the Portfolio counts as done sending.
  virtual std::chrono::milliseconds quiet_window() const = 0;
  virtual bool hardware_flow_control() const = 0;
  // True when output that the port took has still not left the line.
  virtual bool output_waiting() const = 0;
  // Output that the line did not take in time is dropped when the port is put back, not
  // waited for.
  virtual void drop_held_output() = 0;
  // Drains as above, for at most TIMEOUT (zero: as long as it takes), then puts the port back
  // as it was found and releases it. False when output was dropped because the line held it.
  virtual bool restore(std::chrono::milliseconds timeout) = 0;
  // The port's settings in words, for the first line of a trace; none when it has none (no
  // terminal).
  virtual std::optional<std::string> description() const = 0;

 protected:
  serial_port() = default;
  serial_port(const serial_port&) = default;
  serial_port& operator=(const serial_port&) = default;
};

// The moment TIMEOUT from now; none for a zero TIMEOUT, which waits for ever.
inline wait_deadline deadline_after(std::chrono::milliseconds timeout) {
  if (timeout.count() == 0) return std::nullopt;
  return std::chrono::steady_clock::now() + timeout;
}

}  // namespace vantrel

#endif
