#include "sim/endpoint.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <thread>

namespace vantrel::sim {
namespace {

// Bytes that process PID has taken with read calls, from /proc; none once it has gone.
std::optional<std::uint64_t> bytes_read_by(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  std::uint64_t value = 0;
  while (io >> field >> value) {
    if (field == "rchar:") return value;
  }
  return std::nullopt;
}

}  // namespace

void endpoint::follow_reader(pid_t reader) {
  reader_ = reader;
  written_at_start_ = written_;
  read_at_start_ = bytes_read_by(reader).value_or(0);
}

void endpoint::hang_up() {
  // What the adapter holds reaches the host before the line goes.
  if (!held_.empty()) release_held_by(held_until_);
  if (reader_ > 0 && written_at_start_) {
    // Everything the reader takes from here on comes from the line: it has read its files
    // before its request. Wait until it has taken every byte written since.
    using namespace std::chrono_literals;
    const std::uint64_t due = written_ - *written_at_start_;
    auto until = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto now_read = bytes_read_by(reader_);
      if (!now_read || *now_read - read_at_start_ >= due) break;
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(1ms);
    }
    line_.close_master();
    return;
  }
  line_.hang_up();
}

void endpoint::wait(short events) {
  if (line_.hung_up()) throw line_closed();
  pollfd fds[2] = {{line_.master(), events, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    // Held bytes go when their time comes, whatever this waits for.
    int timeout = -1;
    if (!held_.empty()) {
      using namespace std::chrono;
      const auto left = ceil<milliseconds>(held_until_ - steady_clock::now());
      timeout = static_cast<int>(std::max<milliseconds::rep>(0, left.count()));
    }
    int n = poll(fds, stop_fd_ >= 0 ? 2 : 1, timeout);
    if (n == 0) {
      release_held_by(held_until_);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "poll");
    // What the other side wrote is still read once the stop has come.
    if ((fds[0].revents & events) != 0) return;
    if (stop_fd_ >= 0 && fds[1].revents != 0) throw line_closed();
    // A hang-up or an error, which the next call reports.
    if (fds[0].revents != 0) return;
  }
}

bool endpoint::fill() {
  char chunk[64 * 1024];
  for (;;) {
    ssize_t n = ::read(line_.master(), chunk, sizeof chunk);
    if (n > 0) {
      if (!written_at_start_ && reader_ > 0) {
        written_at_start_ = written_;
        read_at_start_ = bytes_read_by(reader_).value_or(0);
      }
      if (begin_ == buffer_.size()) filled_at_ = std::chrono::steady_clock::now();
      buffer_.erase(0, begin_);
      begin_ = 0;
      buffer_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return false;
    // EIO: no program has the device side open any more.
    throw line_closed();
  }
}

void endpoint::pace(std::size_t baud) {
  using namespace std::chrono;
  character_time_ = baud ? nanoseconds(10'000'000'000LL / static_cast<long long>(baud)) : 0ns;
  chunk_ = std::max<std::size_t>(1, baud / 1000);
  sent_until_ = taken_until_ = steady_clock::time_point{};
}

void endpoint::take_time(std::size_t count) {
  if (character_time_.count() == 0 || count == 0) return;
  // The bytes came in no sooner than they were there, one character time each; what is
  // written next waits for that.
  taken_until_ = std::max(taken_until_, filled_at_) +
                 character_time_ * static_cast<std::chrono::nanoseconds::rep>(count);
}

namespace {

// Sleeps until WHEN, the last stretch awake: a sleep alone overruns by tens of
// microseconds, which at 115200 baud is a character.
void wait_until(std::chrono::steady_clock::time_point when) {
  using namespace std::chrono;
  constexpr auto awake = microseconds(200);
  if (when - steady_clock::now() > awake) std::this_thread::sleep_until(when - awake);
  while (steady_clock::now() < when) {
  }
}

}  // namespace

void endpoint::pause(std::chrono::steady_clock::duration length) {
  const auto until = std::chrono::steady_clock::now() + length;
  if (!held_.empty() && held_until_ < until) release_held_by(held_until_);
  std::this_thread::sleep_until(until);
}

void endpoint::release_held_by(std::chrono::steady_clock::time_point when) {
  wait_until(when);
  release_held();
}

void endpoint::release_held() {
  std::string bytes;
  bytes.swap(held_);
  write_now(bytes);
}

// The adapter's packet: 64 bytes, two of them its status.
constexpr std::size_t adapter_packet = 62;

void endpoint::deliver(std::string_view bytes) {
  if (latency_.count() == 0) return write_now(bytes);
  while (!bytes.empty()) {
    const auto now = std::chrono::steady_clock::now();
    // A timer that ran out while these were on the line has let the earlier bytes go.
    if (!held_.empty() && now >= held_until_) release_held();
    if (held_.empty()) held_until_ = now + latency_;
    const std::size_t n = std::min(adapter_packet - held_.size(), bytes.size());
    held_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (held_.size() == adapter_packet) release_held();
  }
}

bool endpoint::has_input() {
  if (begin_ < buffer_.size()) return true;
  if (line_.hung_up()) throw line_closed();
  return fill();
}

std::uint8_t endpoint::get() {
  while (begin_ == buffer_.size()) {
    wait(POLLIN);
    fill();
  }
  take_time(1);
  return static_cast<std::uint8_t>(buffer_[begin_++]);
}

std::string endpoint::read(std::size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    if (begin_ == buffer_.size()) {
      wait(POLLIN);
      fill();
      continue;
    }
    std::size_t n = std::min(count - bytes.size(), buffer_.size() - begin_);
    bytes.append(buffer_, begin_, n);
    begin_ += n;
  }
  take_time(bytes.size());
  return bytes;
}

std::string endpoint::read_until_closed() {
  std::string bytes = buffer_.substr(begin_);
  buffer_.clear();
  begin_ = 0;
  try {
    for (;;) {
      wait(POLLIN);
      if (fill()) {
        bytes += buffer_;
        buffer_.clear();
      }
    }
  } catch (const line_closed&) {
  }
  return bytes;
}

bool endpoint::stopped() const {
  if (stop_fd_ < 0) return false;
  pollfd watch{stop_fd_, POLLIN, 0};
  return poll(&watch, 1, 0) > 0;
}

void endpoint::write(std::string_view bytes) {
  if (character_time_.count() == 0) return deliver(bytes);
  // A chunk at a time, each once its last character would have left the line.
  while (!bytes.empty()) {
    const std::size_t n = std::min(chunk_, bytes.size());
    // A line still busy with the last chunk goes on from its end; an answer goes once what
    // it answers has come in whole.
    const auto now = std::chrono::steady_clock::now();
    if (now - sent_until_ > std::chrono::milliseconds(2)) sent_until_ = now;
    sent_until_ = std::max(sent_until_, taken_until_) +
                  character_time_ * static_cast<std::chrono::nanoseconds::rep>(n);
    if (!held_.empty() && held_until_ < sent_until_) release_held_by(held_until_);
    wait_until(sent_until_);
    deliver(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

void endpoint::write_now(std::string_view bytes) {
  // Once the run has ended, nobody reads what is written.
  if (stopped()) throw line_closed();
  while (!bytes.empty()) {
    if (line_.hung_up()) throw line_closed();
    ssize_t n = ::write(line_.master(), bytes.data(), bytes.size());
    if (n > 0) {
      written_ += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EAGAIN) {
      if (stopped()) throw line_closed();
      wait(POLLOUT);
    } else if (!(n < 0 && errno == EINTR)) {
      throw line_closed();
    }
  }
}

}  // namespace vantrel::sim
