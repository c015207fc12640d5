#include "link/line_settings.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "link/progress.h"

namespace vantrel {
namespace {

// What a signal handler needs to put the line back: plain data, filled in before armed is
// set, so that a handler never sees it half written.
struct signal_restore {
  volatile std::sig_atomic_t armed = 0;
  volatile std::sig_atomic_t exclusive = 0;
  int fd = -1;
  termios saved{};
  char message[512] = {};
  std::size_t message_length = 0;
};

signal_restore on_signal;

void handle_signal(int signal_number) {
  // Restore at once: a drain could wait forever under flow control.
  if (on_signal.armed) {
    tcsetattr(on_signal.fd, TCSANOW, &on_signal.saved);
    if (on_signal.exclusive) ioctl(on_signal.fd, TIOCNXCL);
  }
  if (progress_line_open()) (void)!write(STDERR_FILENO, "\n", 1);
  (void)!write(STDERR_FILENO, on_signal.message, on_signal.message_length);

  // End by the same signal, so that the caller sees how the run ended.
  std::signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

bool line_settings::set_up(int fd) {
  if (tcgetattr(fd, &saved_) != 0) return false;
  fd_ = fd;
  on_signal.fd = fd;
  on_signal.saved = saved_;
  on_signal.armed = 1;

  termios raw = saved_;
  // No input translation, no break or parity marks, no software flow control.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
  // No output processing.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // No echo, no line editing, no signals from the line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // 8 data bits, no parity, no modem control, receiver on; speed, stop bits and CRTSCTS stay.
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  // Blocking read until 1 character received.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;

  // tcsetattr succeeds when any of the changes took; check that all of them did.
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  const tcflag_t cflag_mask = CSIZE | PARENB | CLOCAL | CREAD;
  if (now.c_iflag != raw.c_iflag || now.c_oflag != raw.c_oflag || now.c_lflag != raw.c_lflag ||
      (now.c_cflag & cflag_mask) != (raw.c_cflag & cflag_mask) || now.c_cc[VMIN] != 1 ||
      now.c_cc[VTIME] != 0) {
    errno = EINVAL;
    return false;
  }
  return true;
}

bool line_settings::claim_exclusive() {
  if (fd_ < 0) return true;
  if (ioctl(fd_, TIOCEXCL) != 0) return false;
  exclusive_ = true;
  on_signal.exclusive = 1;
  return true;
}

void line_settings::restore() {
  if (fd_ < 0) return;
  // Not much to do if these fail: the run is ending either way.
  tcsetattr(fd_, TCSADRAIN, &saved_);
  on_signal.armed = 0;
  if (exclusive_) ioctl(fd_, TIOCNXCL);
  on_signal.exclusive = 0;
  exclusive_ = false;
  fd_ = -1;
}

void restore_line_on_signals(std::string_view device) {
  std::string_view head = "vantrel: ";
  std::string_view tail = ": interrupted\n";
  std::size_t room = sizeof on_signal.message - head.size() - tail.size();
  std::string_view name = device.substr(0, std::min(device.size(), room));
  char* out = on_signal.message;
  out = std::copy(head.begin(), head.end(), out);
  out = std::copy(name.begin(), name.end(), out);
  out = std::copy(tail.begin(), tail.end(), out);
  on_signal.message_length = static_cast<std::size_t>(out - on_signal.message);

  struct sigaction action {};
  action.sa_handler = handle_signal;
  sigemptyset(&action.sa_mask);
  for (int s : handled_signals) sigaddset(&action.sa_mask, s);
  for (int s : handled_signals) {
    // A signal ignored on entry (as under nohup) stays ignored.
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

}  // namespace vantrel
