/*
 * Runs a scripted peer against the host's streams over a local stream socket pair. The constructor
 * gives the port duplicates of one end and starts a thread that runs the peer on the other.
 * Closing the host's end is what unblocks that thread, so finish() does it before joining.
 */
#include "socket_line.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vantrel::test {
namespace {

// The Portfolio's end of a socket line: blocking reads and writes on its socket.
class socket_end final : public peer_end {
 public:
  explicit socket_end(int fd) : fd_(fd) {}
  std::string read(std::size_t count) override;
  bool write(const std::string& bytes) override;
  void hang_up() override;
  void fall_silent() override { read(std::string::npos); }

 private:
  int fd_;
};

std::string socket_end::read(std::size_t count) {
  std::string got;
  char buffer[4096];
  while (got.size() < count) {
    // Never takes more than is still wanted: a COUNT of 5000 asks for 4096, then at most 904.
    const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool socket_end::write(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // MSG_NOSIGNAL makes a closed host end an error return here, not a SIGPIPE that would kill the
    // process.
    const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

void socket_end::hang_up() { ::shutdown(fd_, SHUT_WR); }

}  // namespace

socket_line::socket_line(std::chrono::seconds timeout, std::function<void(peer_end&)> peer) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  host_ = ends[0];
  peer_fd_ = ends[1];
  port_.adopt(fcntl(host_, F_DUPFD_CLOEXEC, 3), fcntl(host_, F_DUPFD_CLOEXEC, 3));
  in_.attach(port_, "line");
  out_.attach(port_, "line");
  // The duplicates share host_'s file status flags, so one call covers them; the peer's end stays
  // blocking.
  fcntl(host_, F_SETFL, O_NONBLOCK);
  in_.set_timeout(timeout);
  out_.set_timeout(timeout);
  thread_ = std::thread([this, peer] {
    socket_end end(peer_fd_);
    peer(end);
  });
}

socket_line::~socket_line() { finish(); }

void socket_line::finish() {
  if (out_.is_open()) out_.close();
  port_.close_output();
  if (port_.input_open()) port_.restore(in_.timeout());
  if (in_.is_open()) in_.close();
  port_.close_input();
  if (host_ >= 0) ::close(host_);
  host_ = -1;
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, as the thread uses this descriptor until PEER returns.
  if (peer_fd_ >= 0) ::close(peer_fd_);
  peer_fd_ = -1;
}

}  // namespace vantrel::test
