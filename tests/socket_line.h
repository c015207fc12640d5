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

// The Portfolio's end of an in-process line: blocking reads and writes.
class peer_end {
 public:
  // COUNT bytes, or fewer when the host has closed its end.
  virtual std::string read(std::size_t count) = 0;
  // False once the host has closed its end.
  virtual bool write(const std::string& bytes) = 0;
  // The Portfolio goes away: the host reads the end of input.
  virtual void hang_up() = 0;
  // The Portfolio says nothing more but stays on the line: the host's wait for it times out.
  // Returns once the host has closed its end.
  virtual void fall_silent() = 0;

 protected:
  ~peer_end() = default;
};

// A line inside the process: the host's streams on a port, and a peer in a thread as the
// Portfolio on the other end. Once the host is done, its end closes, so that a peer still
// writing or reading stops.
class test_line {
 public:
  virtual ~test_line() = default;
  virtual serial_line line() = 0;
  // Closes the host's end and waits for the peer.
  virtual void finish() = 0;
};

// A line inside the process on a socket pair: the host's port on one end, non-blocking, its
// streams with TIMEOUT, and PEER run in a thread on the other. Once the host is done, its end
// closes, so that a peer still writing or reading stops. A socket pair that cannot be made is
// thrown (std::system_error).
class socket_line final : public test_line {
 public:
  socket_line(std::chrono::seconds timeout, std::function<void(peer_end&)> peer);
  ~socket_line() override;
  socket_line(const socket_line&) = delete;
  socket_line& operator=(const socket_line&) = delete;

  serial_line line() override { return {in_, out_, port_}; }
  posix_serial_port& port() { return port_; }
  int host_fd() const { return host_; }
  void finish() override;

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
