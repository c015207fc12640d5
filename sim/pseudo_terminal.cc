/*
 * Opens a pseudo-terminal pair and keeps both ends: the master, set non-blocking, and a held
 * descriptor on the device side. A descriptor of -1 marks an end as closed, so closing it again
 * does nothing. Failures while opening the pair or switching its flow control throw
 * std::system_error built from errno.
 */
#include "sim/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace vantrel::sim {
namespace {

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

pseudo_terminal::pseudo_terminal(bool raw) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) fail("posix_openpt");
  if (grantpt(master_) != 0 || unlockpt(master_) != 0) fail("unlockpt");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) fail("ptsname");
  device_ = name;
  if (fcntl(master_, F_SETFL, O_NONBLOCK) != 0) fail("fcntl");

  // This open must follow grantpt and unlockpt, and O_NOCTTY keeps the device from becoming this
  // process's controlling terminal.
  holder_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (holder_ < 0) fail(device_.c_str());
  if (raw) {
    termios settings{};
    if (tcgetattr(holder_, &settings) != 0) fail("tcgetattr");
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    // A blocking read on the device side returns once one byte is there, with no time limit.
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(holder_, TCSANOW, &settings) != 0) fail("tcsetattr");
  }
}

pseudo_terminal::~pseudo_terminal() {
  release_holder();
  if (master_ >= 0) ::close(master_);
}

void pseudo_terminal::release_holder() {
  if (holder_ >= 0) ::close(holder_);
  holder_ = -1;
}

void pseudo_terminal::hang_up() {
  if (master_ < 0) return;
  using namespace std::chrono_literals;
  // The held descriptor shares the device side's input queue, and polling it first pushes
  // along bytes still on their way there.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (device_has_input() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  close_master();
}

void pseudo_terminal::close_master() {
  if (master_ < 0) return;
  ::close(master_);
  master_ = -1;
}

bool pseudo_terminal::device_has_input() const {
  // poll skips a negative descriptor, so after release_holder it returns 0 and hang_up closes the
  // master at once.
  pollfd watch{holder_, POLLIN, 0};
  return poll(&watch, 1, 0) > 0 && (watch.revents & POLLIN) != 0;
}

void pseudo_terminal::hold_device_output() { device_flow(TCOOFF); }

void pseudo_terminal::resume_device_output() { device_flow(TCOON); }

void pseudo_terminal::device_flow(int action) {
  // With the holder released, a descriptor opened for this call alone stands in, and is closed
  // again below.
  int fd = holder_ >= 0 ? holder_ : ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail(device_.c_str());
  if (tcflow(fd, action) != 0) fail("tcflow");
  if (fd != holder_) ::close(fd);
}

}  // namespace vantrel::sim
