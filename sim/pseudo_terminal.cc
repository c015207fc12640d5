#include "sim/pseudo_terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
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

  holder_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (holder_ < 0) fail(device_.c_str());
  if (raw) {
    termios settings{};
    if (tcgetattr(holder_, &settings) != 0) fail("tcgetattr");
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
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
  std::this_thread::sleep_for(5ms);
  if (holder_ >= 0) {
    // The held descriptor shares the device side's input queue: wait until it is empty.
    for (int i = 0; i < 1000; ++i) {
      int waiting = 0;
      if (ioctl(holder_, FIONREAD, &waiting) != 0 || waiting == 0) break;
      std::this_thread::sleep_for(1ms);
    }
  } else {
    std::this_thread::sleep_for(50ms);
  }
  ::close(master_);
  master_ = -1;
}

}  // namespace vantrel::sim
