#ifndef VANTREL_TESTS_SOCKET_LINE_H
#define VANTREL_TESTS_SOCKET_LINE_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "link/line/link_streams.h"
#include "link/line/serial_port_posix.h"
#include "link/transfer/exchange.h"

namespace vantrel::test {

// The Portfolio's end of a socket line: blocking reads and writes on its socket.
class peer_end {
 public:
  explicit peer_end(int fd) : fd_(fd) {}
  // COUNT bytes, or fewer when the host has closed its end.
  std::string read(std::size_t count);
  // False once the host has closed its end.
  bool write(const std::string& bytes);
  // The Portfolio goes away: the host reads the end of input.
  void hang_up();

 private:
  int fd_;
};

// A line inside the process on a socket pair: the host's port on one end, non-blocking, its
// streams with TIMEOUT, and PEER run in a thread on the other. Once the host is done, its end
// closes, so that a peer still writing or reading stops. A socket pair that cannot be made is
// thrown (std::system_error).
class socket_line {
 public:
  socket_line(std::chrono::seconds timeout, std::function<void(peer_end&)> peer);
  ~socket_line();
  socket_line(const socket_line&) = delete;
  socket_line& operator=(const socket_line&) = delete;

  serial_line line() { return {in_, out_, port_}; }
  posix_serial_port& port() { return port_; }
  int host_fd() const { return host_; }
  // Closes the host's end and waits for the peer.
  void finish();

 private:
  posix_serial_port port_;
  link_reader in_;
  link_writer out_;
  int host_ = -1;
  int peer_fd_ = -1;
  std::thread thread_;
};

}  // namespace vantrel::test

#endif
