#include "in_process_line.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "fuzz_check.h"

namespace vantrel::fuzz {

int process_terminal() {
  static const int terminal = [] {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0, "posix_openpt");
    const int fd = ::open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(fd >= 0, "open of the pseudo-terminal");
    return fd;
  }();
  return terminal;
}

namespace {

// Reads up to COUNT bytes from FD, fewer at the end of input.
std::string receive(int fd, std::size_t count) {
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

// Sends BYTES on FD, as far as the other end takes them.
void send_all(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

in_process_line::in_process_line(std::size_t request_size, std::string answer) {
  int ends[2];
  check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "socketpair");
  host_ = ends[0];
  peer_ = ends[1];
  in_.adopt(fcntl(host_, F_DUPFD_CLOEXEC, 3), "line");
  out_.adopt(fcntl(host_, F_DUPFD_CLOEXEC, 3), "line");
  fcntl(host_, F_SETFL, O_NONBLOCK);
  // The smallest time-out the command line allows; every answer ends in a hang-up, so that
  // no run waits for it.
  in_.set_timeout(std::chrono::seconds(1));
  out_.set_timeout(std::chrono::seconds(1));
  check(in_.line().set_up(process_terminal(), std::nullopt), "set-up of the pseudo-terminal");
  portfolio_ = std::thread([this, request_size, answer = std::move(answer)] {
    sent_ = receive(peer_, request_size);
    if (sent_.size() == request_size) send_all(peer_, answer);
    ::shutdown(peer_, SHUT_WR);
    sent_ += receive(peer_, std::string::npos);
  });
}

in_process_line::~in_process_line() { finish(); }

const std::string& in_process_line::finish() {
  if (out_.is_open()) out_.close();
  if (in_.is_open()) in_.close();
  if (host_ >= 0) ::close(host_);
  host_ = -1;
  if (portfolio_.joinable()) portfolio_.join();
  if (peer_ >= 0) ::close(peer_);
  peer_ = -1;
  return sent_;
}

}  // namespace vantrel::fuzz
