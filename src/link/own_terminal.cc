#include "link/own_terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vantrel {
namespace {

// A device number as the kernel hands it out in 32 bits (TIOCGDEV, /proc/PID/stat).
dev_t from_kernel(unsigned int number) {
  return makedev((number & 0xfff00u) >> 8, (number & 0xffu) | ((number >> 12) & 0xfff00u));
}

// The terminal device open on FD. Through /dev/tty or /dev/console that is the terminal
// behind it, which only TIOCGDEV tells.
std::optional<dev_t> terminal_on(int fd) {
  if (!isatty(fd)) return std::nullopt;
#ifdef TIOCGDEV
  unsigned int number = 0;
  if (ioctl(fd, TIOCGDEV, &number) == 0) return from_kernel(number);
#endif
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return info.st_rdev;
}

// The controlling terminal, from the seventh field of /proc/self/stat; none without one.
std::optional<dev_t> controlling_terminal() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in parentheses may hold spaces; the fields after it do not.
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(end + 1));
  std::string state, parent, group, session;
  unsigned int number = 0;
  if (!(fields >> state >> parent >> group >> session >> number) || number == 0) {
    return std::nullopt;
  }
  return from_kernel(number);
}

}  // namespace

bool is_own_terminal(int fd) {
  const std::optional<dev_t> line = terminal_on(fd);
  if (!line) return false;
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (terminal_on(standard) == line) return true;
  }
  return controlling_terminal() == line;
}

bool writing_would_stop(int fd) {
  // Only the controlling terminal has a foreground process group to ask for.
  const pid_t foreground = tcgetpgrp(fd);
  if (foreground < 0 || foreground == getpgrp()) return false;
  termios settings{};
  if (tcgetattr(fd, &settings) != 0 || (settings.c_lflag & TOSTOP) == 0) return false;
  // A run that ignores SIGTTOU writes all the same.
  struct sigaction action {};
  return sigaction(SIGTTOU, nullptr, &action) != 0 || action.sa_handler != SIG_IGN;
}

}  // namespace vantrel
