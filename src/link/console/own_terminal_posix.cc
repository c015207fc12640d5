#include "link/console/own_terminal_posix.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

#include "link/platform/platform.h"

namespace vantrel {
namespace {

// The terminal device open on FD. Through /dev/tty or /dev/console that is the terminal
// behind it, which only the system can tell.
std::optional<dev_t> terminal_on(int fd) {
  if (!isatty(fd)) return std::nullopt;
  if (const std::optional<dev_t> behind = platform::terminal_behind(fd)) return behind;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return std::nullopt;
  return info.st_rdev;
}

}  // namespace

bool is_own_terminal(int fd) {
  const std::optional<dev_t> line = terminal_on(fd);
  if (!line) return false;
  for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
    if (terminal_on(standard) == line) return true;
  }
  return platform::is_controlling_terminal(fd, *line);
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
