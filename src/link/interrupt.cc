#include "link/interrupt.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "link/progress.h"

namespace vantrel {
namespace {

// Plain data for the handler, each part filled in before its flag is set.
struct undo_list {
  volatile std::sig_atomic_t line_armed = 0;
  volatile std::sig_atomic_t exclusive = 0;
  volatile std::sig_atomic_t file_armed = 0;
  int fd = -1;
  termios saved{};
  const char* file = nullptr;
  const char* message = nullptr;
  std::size_t message_length = 0;
};

undo_list undo;

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void handle_signal(int signal_number) {
  if (undo.line_armed) {
    // Restore at once: output that a held line cannot take is dropped, not waited for.
    tcflush(undo.fd, TCOFLUSH);
    tcsetattr(undo.fd, TCSANOW, &undo.saved);
    if (undo.exclusive) ioctl(undo.fd, TIOCNXCL);
  }
  if (undo.file_armed) unlink(undo.file);
  if (progress_line_open()) (void)!write(STDERR_FILENO, "\n", 1);
  if (undo.message) (void)!write(STDERR_FILENO, undo.message, undo.message_length);

  // End by the same signal, so that the caller sees how the run ended.
  std::signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void handle_interrupts(std::string_view device) {
  // Kept for the life of the process: the handler may read it at any time.
  static std::string message;
  message = "vantrel: ";
  message.append(device).append(": interrupted\n");
  undo.message_length = message.size();
  undo.message = message.c_str();

  struct sigaction action {};
  action.sa_handler = handle_signal;
  sigemptyset(&action.sa_mask);
  for (int s : handled_signals) sigaddset(&action.sa_mask, s);
  for (int s : handled_signals) {
    struct sigaction old {};
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

void restore_on_interrupt(int fd, const termios& saved) {
  undo.line_armed = 0;
  undo.fd = fd;
  undo.saved = saved;
  undo.line_armed = 1;
}

void release_on_interrupt(bool exclusive) { undo.exclusive = exclusive ? 1 : 0; }

void forget_line_on_interrupt() {
  undo.line_armed = 0;
  undo.exclusive = 0;
}

void remove_on_interrupt(const char* path) {
  undo.file_armed = 0;
  undo.file = path;
  undo.file_armed = 1;
}

void forget_file_on_interrupt() { undo.file_armed = 0; }

}  // namespace vantrel
