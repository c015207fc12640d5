#include "link/signal/interrupt.h"
#include "link/signal/interrupt_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "link/base/message.h"
#include "link/platform/platform.h"
#include "link/signal/signal_hold.h"
#include "link/signal/signal_hold_posix.h"

namespace vantrel {
namespace {

constexpr char message_start[] = "vantrel: ";
constexpr char interrupted[] = ": interrupted";

constexpr std::size_t handled_count = terminating_signal_count;

// The registry's storage, plain data for the handler, each part filled in before its flag
// is set. Trivially destructible, so that it is still whole while the process exits.
struct undo_list {
  volatile std::sig_atomic_t line_armed = 0;
  volatile std::sig_atomic_t exclusive = 0;
  volatile std::sig_atomic_t serial_armed = 0;
  volatile std::sig_atomic_t file_armed = 0;
  volatile std::sig_atomic_t lock_armed = 0;
  volatile std::sig_atomic_t call_armed = 0;
  int fd = -1;
  const termios* saved = nullptr;
  int serial_flags = 0;  // the driver's, before the run set low_latency
  int file_folder = -1;  // the temporary file's folder, opened, and its name there
  char file[NAME_MAX + 1] = {};
  char lock[PATH_MAX] = {};
  dev_t lock_device = 0;  // the lock file's, to remove it only while it is this run's
  ino_t lock_inode = 0;
  void (*call)(void*, int) = nullptr;
  void* call_context = nullptr;
  volatile std::sig_atomic_t console_armed = 0;
  void (*console_call)() = nullptr;
  // Before the request and after it, which adds a hint.
  // Room for a device path whose every byte is escaped as four.
  char message[2][sizeof message_start + 4 * PATH_MAX + sizeof interrupted + restart_hint.size() +
                  1] = {};
  std::size_t message_length[2] = {};
  volatile std::sig_atomic_t after_request = 0;
  // The handling each signal had before, and whether it was replaced.
  struct sigaction before[handled_count] = {};
  bool replaced[handled_count] = {};
};

undo_list undo;

// The run's lock file goes only while it is still the file the run made. Another program
// could take its place between the check and the unlink, a window of two system calls that
// only a program deleting this run's live lock could hit.
void remove_own_lock() {
  const int fd = open(undo.lock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  const bool own = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                   info.st_dev == undo.lock_device && info.st_ino == undo.lock_inode;
  close(fd);
  if (own) unlink(undo.lock);
}

void handle_signal(int signal_number) {
  if (undo.line_armed) {
    // Restore at once: output that a held line cannot take is dropped, not waited for, and
    // input is dropped so that the restored settings cannot echo it to the Portfolio.
    tcflush(undo.fd, TCIOFLUSH);
    tcsetattr(undo.fd, TCSANOW, undo.saved);
    if (undo.serial_armed) platform::restore_serial_flags(undo.fd, undo.serial_flags);
    if (undo.exclusive) ioctl(undo.fd, TIOCNXCL);
    // Its lock too: the console's text below may wait for a stopped terminal.
    flock(undo.fd, LOCK_UN);
  }
  if (undo.file_armed) unlinkat(undo.file_folder, undo.file, 0);
  if (undo.lock_armed) remove_own_lock();
  // Once the line is put back, the console's text may wait: what it owes goes first, before
  // the trace's last call, which may write to the same stream.
  if (undo.console_armed) undo.console_call();
  if (undo.call_armed) undo.call(undo.call_context, signal_number);
  const int which = undo.after_request ? 1 : 0;
  if (undo.message_length[which]) {
    (void)!write(STDERR_FILENO, undo.message[which], undo.message_length[which]);
  }

  // End by the same signal, so that the caller sees how the run ended.
  std::signal(signal_number, SIG_DFL);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

// Builds "vantrel: DEVICE: interrupted", HINT and a newline into message WHICH, the device
// shown as every message shows it. A device path longer than PATH_MAX cannot be opened; the
// message is cut short then.
void build_message(int which, std::string_view device, std::string_view hint) {
  char* message = undo.message[which];
  const std::size_t size = sizeof undo.message[which];
  std::size_t at = 0;
  auto append = [&](std::string_view text) {
    const std::size_t n = std::min(text.size(), size - at);
    std::memcpy(message + at, text.data(), n);
    at += n;
  };
  append(message_start);
  append(shown(device));
  at = std::min(at, size - (std::strlen(interrupted) + hint.size() + 1));
  append(interrupted);
  append(hint);
  append("\n");
  undo.message_length[which] = at;
}

}  // namespace

void ignore_write_signals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace interrupt {

scope::scope(std::string_view object) {
  {
    signals_held hold;
    build_message(0, object, "");
    build_message(1, object, restart_hint);
  }

  struct sigaction action {};
  action.sa_handler = handle_signal;
  action.sa_mask = terminating_signals();
  for (std::size_t i = 0; i < handled_count; ++i) {
    if (undo.replaced[i]) continue;
    struct sigaction& old = undo.before[i];
    if (sigaction(terminating_signal_numbers[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    undo.replaced[i] = sigaction(terminating_signal_numbers[i], &action, nullptr) == 0;
  }
}

scope::~scope() {
  signals_held hold;
  undo.line_armed = 0;
  undo.exclusive = 0;
  undo.serial_armed = 0;
  undo.file_armed = 0;
  undo.lock_armed = 0;
  undo.call_armed = 0;
  undo.message_length[0] = undo.message_length[1] = 0;
  undo.after_request = 0;
  for (std::size_t i = 0; i < handled_count; ++i) {
    if (undo.replaced[i]) sigaction(terminating_signal_numbers[i], &undo.before[i], nullptr);
    undo.replaced[i] = false;
  }
}

void request_sent() { undo.after_request = 1; }

void line_taken(std::string_view device) {
  signals_held hold;
  build_message(0, device, "");
  build_message(1, device, restart_hint);
}

void line_given_back(std::string_view object) {
  signals_held hold;
  build_message(0, object, "");
  undo.after_request = 0;
}

void on_signal_restore_line(int fd, const termios& saved) {
  undo.line_armed = 0;
  undo.serial_armed = 0;
  undo.fd = fd;
  undo.saved = &saved;
  undo.line_armed = 1;
}

void on_signal_release_line() { undo.exclusive = 1; }

void on_signal_restore_serial_flags(int flags) {
  undo.serial_armed = 0;
  undo.serial_flags = flags;
  undo.serial_armed = 1;
}

void forget_on_signal_serial_flags() { undo.serial_armed = 0; }

void forget_on_signal_line() {
  undo.line_armed = 0;
  undo.exclusive = 0;
  undo.serial_armed = 0;
}

int make_removable_file(int folder, const std::string& name) {
  if (name.size() >= sizeof undo.file) {
    errno = ENAMETOOLONG;
    return -1;
  }
  signals_held hold;
  undo.file_armed = 0;
  const int fd =
      openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  undo.file_folder = folder;
  std::memcpy(undo.file, name.c_str(), name.size() + 1);
  undo.file_armed = 1;
  return fd;
}

void forget_on_signal_file() { undo.file_armed = 0; }

void on_signal_remove_lock(const std::string& path, dev_t device, ino_t inode) {
  if (path.size() >= sizeof undo.lock) return;  // too long to have been made
  undo.lock_armed = 0;
  std::memcpy(undo.lock, path.c_str(), path.size() + 1);
  undo.lock_device = device;
  undo.lock_inode = inode;
  undo.lock_armed = 1;
}

void forget_on_signal_lock() { undo.lock_armed = 0; }

void on_signal_call(void (*call)(void*, int), void* context) {
  undo.call_armed = 0;
  undo.call = call;
  undo.call_context = context;
  undo.call_armed = 1;
}

void forget_on_signal_call() { undo.call_armed = 0; }

void on_signal_end_console(void (*call)()) {
  undo.console_armed = 0;
  undo.console_call = call;
  undo.console_armed = 1;
}

}  // namespace interrupt
}  // namespace vantrel
