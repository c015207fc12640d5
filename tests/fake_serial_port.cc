/*
 * Passes bytes between a host and a peer thread through two strings under one mutex, with one
 * condition variable to announce changes. Each side appends to the string the other takes from,
 * then wakes the waiters. Flags for hang-up, silence and a closed host end waits that no bytes
 * would end. fake_line attaches the host's streams to the port, runs the peer function in a
 * thread, and in finish() closes the host's side before it joins.
 */
#include "fake_serial_port.h"

#include <algorithm>
#include <utility>

namespace vantrel::test {

io_result fake_serial_port::read_some(char* dest, std::size_t size, wait_deadline until,
                                      ticker* tick) {
  using clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Queued bytes come before hang-up, silence and the deadline, which show only once the queue
    // is empty. With 10 bytes queued and a size of 4, three reads give 4, 4 and 2.
    if (!to_host_.empty()) {
      const std::size_t n = std::min(size, to_host_.size());
      std::copy_n(to_host_.data(), n, dest);
      to_host_.erase(0, n);
      return {io_status::done, n};
    }
    if (hung_up_) return {io_status::end};
    if (silent_) return {io_status::timed_out};
    if (until && clock::now() >= *until) return {io_status::timed_out};
    std::optional<clock::time_point> wake = until;
    if (tick && *tick) {
      // The tick runs without the lock: it may take its time.
      lock.unlock();
      tick->call_when_due();
      lock.lock();
      // The earlier of deadline and next tick ends the wait; without a deadline the tick alone
      // bounds it.
      wake = std::min(wake.value_or(tick->next()), tick->next());
    }
    if (wake) {
      changed_.wait_until(lock, *wake);
    } else {
      changed_.wait(lock);
    }
  }
}

io_result fake_serial_port::write_some(std::string_view data, wait_deadline, ticker*) {
  {
    const std::lock_guard lock(mutex_);
    to_peer_.append(data);
  }
  changed_.notify_all();
  return {io_status::done, data.size()};
}

std::size_t fake_serial_port::waiting() {
  const std::lock_guard lock(mutex_);
  return to_host_.size();
}

void fake_serial_port::purge() {
  const std::lock_guard lock(mutex_);
  to_host_.clear();
  to_peer_.clear();
}

void fake_serial_port::close_host() {
  {
    const std::lock_guard lock(mutex_);
    host_closed_ = true;
  }
  changed_.notify_all();
}

std::string fake_serial_port::peer_read(std::size_t count) {
  std::unique_lock lock(mutex_);
  // Fewer than count bytes come back only after the host has closed: with 3 queued and 5 asked
  // for, it waits, then returns the 3.
  changed_.wait(lock, [&] { return to_peer_.size() >= count || host_closed_; });
  const std::size_t n = std::min(count, to_peer_.size());
  std::string got = to_peer_.substr(0, n);
  to_peer_.erase(0, n);
  return got;
}

bool fake_serial_port::peer_write(const std::string& bytes) {
  {
    const std::lock_guard lock(mutex_);
    if (host_closed_) return false;
    to_host_.append(bytes);
  }
  changed_.notify_all();
  return true;
}

void fake_serial_port::peer_hang_up() {
  {
    const std::lock_guard lock(mutex_);
    hung_up_ = true;
  }
  changed_.notify_all();
}

void fake_serial_port::peer_fall_silent() {
  std::unique_lock lock(mutex_);
  silent_ = true;
  changed_.notify_all();
  // Keeps the peer's thread here until close_host(), so the peer function can send nothing more
  // meanwhile.
  changed_.wait(lock, [&] { return host_closed_; });
}

namespace {

class fake_end final : public peer_end {
 public:
  explicit fake_end(fake_serial_port& port) : port_(port) {}
  std::string read(std::size_t count) override { return port_.peer_read(count); }
  bool write(const std::string& bytes) override { return port_.peer_write(bytes); }
  void hang_up() override { port_.peer_hang_up(); }
  void fall_silent() override { port_.peer_fall_silent(); }

 private:
  fake_serial_port& port_;
};

}  // namespace

fake_line::fake_line(std::chrono::seconds timeout, std::function<void(peer_end&)> peer) {
  in_.attach(port_, "line");
  out_.attach(port_, "line");
  in_.set_timeout(timeout);
  out_.set_timeout(timeout);
  // Started last, once the streams are attached. The thread uses port_ through this, so finish()
  // must join it before the members go.
  thread_ = std::thread([this, peer = std::move(peer)] {
    fake_end end(port_);
    peer(end);
  });
}

fake_line::~fake_line() { finish(); }

void fake_line::finish() {
  if (out_.is_open()) out_.close();
  if (in_.is_open()) in_.close();
  // Wakes a peer blocked in peer_read() or peer_fall_silent(); without it the join below could
  // wait forever. A second finish(), as from the destructor, finds nothing left to close or join.
  port_.close_host();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantrel::test
