#ifndef VANTREL_TESTS_FAKE_SERIAL_PORT_H
#define VANTREL_TESTS_FAKE_SERIAL_PORT_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "link/line/link_streams.h"
#include "link/line/serial_port.h"
#include "link/transfer/exchange.h"
#include "socket_line.h"

namespace vantrel::test {

// A serial port in memory, without a descriptor or a system call: what the host writes is
// queued for the peer, what the peer writes is queued for the host, each side waiting on the
// other through a condition variable. Its output leaves the line at once. A peer that falls
// silent makes the host's next wait for it time out at once, its deadline as good as passed.
class fake_serial_port final : public serial_port {
 public:
  io_result read_some(char* dest, std::size_t size, wait_deadline until, ticker* tick) override;
  io_result write_some(std::string_view data, wait_deadline until, ticker* tick) override;
  std::size_t waiting() override;
  io_result drain(wait_deadline, const wait_tick&) override { return {}; }
  void purge() override;
  unsigned long baud() const override { return 0; }
  std::chrono::milliseconds quiet_window() const override { return std::chrono::milliseconds{3}; }
  bool hardware_flow_control() const override { return false; }
  bool output_waiting() const override { return false; }
  void drop_held_output() override {}
  bool restore(std::chrono::milliseconds) override { return true; }
  std::optional<std::string> description() const override { return std::nullopt; }

  // The host's end closes: the peer reads the end of what it was sent and its writes fail.
  void close_host();

  // The peer's side, as peer_end has it.
  std::string peer_read(std::size_t count);
  bool peer_write(const std::string& bytes);
  void peer_hang_up();
  void peer_fall_silent();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string to_host_;
  std::string to_peer_;
  bool hung_up_ = false;
  bool silent_ = false;
  bool host_closed_ = false;
};

// A line inside the process on a fake serial port: the host's streams on the port, with
// TIMEOUT, and PEER run in a thread as the Portfolio.
class fake_line final : public test_line {
 public:
  fake_line(std::chrono::seconds timeout, std::function<void(peer_end&)> peer);
  ~fake_line() override;
  fake_line(const fake_line&) = delete;
  fake_line& operator=(const fake_line&) = delete;

  serial_line line() override { return {in_, out_, port_}; }
  void finish() override;

 private:
  fake_serial_port port_;
  link_reader in_;
  link_writer out_;
  std::thread thread_;
};

}  // namespace vantrel::test

#endif
