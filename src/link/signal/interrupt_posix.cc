#include "link/signal/interrupt_posix.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <span>
#include <string_view>

#include "link/base/message.h"
#include "link/signal/interrupt.h"
#include "link/signal/interrupt_message.h"
#include "link/signal/line_put_back_posix.h"
#include "link/signal/signal_hold.h"
#include "link/signal/signal_hold_posix.h"

namespace vantrel {
namespace {

constexpr std::size_t handled_count = terminating_signal_count;

// The one record of what a terminating signal must undo and say, and of the handling that
// the scope replaced. Each part of the handler's is armed by an interrupt::on_signal_… call
// once it is filled in, and disarmed by the matching interrupt::forget_on_signal_…; the
// handler reads a part only while it is armed. Plain data, trivially destructible, so that it
// is still whole while the process exits.
struct signal_record {
  // [Start of what the signal handler touches, in the order it takes it; and, beyond the
  // record, only what these point at.]

  // The line, put back as found (on_signal_restore_line, on_signal_release_line,
  // on_signal_restore_serial_flags), its flock() released.
  volatile std::sig_atomic_t line_armed = 0;
  volatile std::sig_atomic_t exclusive = 0;
  volatile std::sig_atomic_t serial_armed = 0;
  int fd = -1;
  const termios* saved = nullptr;
  int serial_flags = 0;  // the driver's, before the run set low_latency
  // A fetch's temporary file, removed (make_removable_file): its folder, opened, and its
  // name there.
  volatile std::sig_atomic_t file_armed = 0;
  int file_folder = -1;
  char file[NAME_MAX + 1] = {};
  // The port's lock file, removed while it is still this run's (on_signal_remove_lock).
  volatile std::sig_atomic_t lock_armed = 0;
  char lock[PATH_MAX] = {};
  dev_t lock_device = 0;
  ino_t lock_inode = 0;
  // The console's text kept while the line is claimed, written out
  // (on_signal_write_kept_text), then a newline that ends its open line
  // (on_signal_end_console_line). Not forgotten at a scope's end: they follow the console.
  volatile std::sig_atomic_t kept_text_armed = 0;
  void (*write_kept_text)(const void*) = nullptr;
  const void* kept_text = nullptr;
  volatile std::sig_atomic_t console_line_open = 0;
  // The trace's last words (on_signal_call).
  volatile std::sig_atomic_t call_armed = 0;
  void (*call)(void*, int) = nullptr;
  void* call_context = nullptr;
  // The message, before the request and after it, which adds a hint (the scope, line_taken,
  // line_given_back, request_sent). Room for a device path whose every byte is escaped as
  // four.
  char message[2][sizeof interrupt_message_start + 4 * PATH_MAX + sizeof interrupt_message_end +
                  restart_hint.size() + 1] = {};
  std::size_t message_length[2] = {};
  volatile std::sig_atomic_t after_request = 0;

  // [End of what the signal handler touches.]

  // The handling each signal had before the scope, and whether it was replaced.
  struct sigaction before[handled_count] = {};
  bool replaced[handled_count] = {};
};

signal_record record;

// The run's lock file goes only while it is still the file the run made. Another program
// could take its place between the check and the unlink, a window of two system calls that
// only a program deleting this run's live lock could hit.
void remove_own_lock() {
  const int fd = open(record.lock, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  const bool own = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                   info.st_dev == record.lock_device && info.st_ino == record.lock_inode;
  close(fd);
  if (own) unlink(record.lock);
}

void handle_signal(int signal_number) {
  if (record.line_armed) {
    // Restore at once: output that a held line cannot take is dropped, not waited for, and
    // input is dropped so that the restored settings cannot echo it to the Portfolio.
    put_line_back({.fd = record.fd,
                   .settings = record.saved,
                   .serial_flags_changed = record.serial_armed != 0,
                   .serial_flags = record.serial_flags,
                   .claimed = record.exclusive != 0},
                  line_waiting_dropped::input_and_output);
    // Its lock too: the console's text below may wait for a stopped terminal.
    flock(record.fd, LOCK_UN);
  }
  if (record.file_armed) unlinkat(record.file_folder, record.file, 0);
  if (record.lock_armed) remove_own_lock();
  // Once the line is put back, the console's text may wait: what it owes goes first, before
  // the trace's last call, which may write to the same stream.
  if (record.kept_text_armed) record.write_kept_text(record.kept_text);
  if (record.console_line_open) (void)!write(STDERR_FILENO, "\n", 1);
  if (record.call_armed) record.call(record.call_context, signal_number);
  const int which = record.after_request ? 1 : 0;
  if (record.message_length[which]) {
    (void)!write(STDERR_FILENO, record.message[which], record.message_length[which]);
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
  record.message_length[which] =
      format_interrupt_message(record.message[which], sizeof record.message[which], device, hint);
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
    if (record.replaced[i]) continue;
    struct sigaction& old = record.before[i];
    if (sigaction(terminating_signal_numbers[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
      continue;
    }
    record.replaced[i] = sigaction(terminating_signal_numbers[i], &action, nullptr) == 0;
  }
}

scope::~scope() {
  signals_held hold;
  record.line_armed = 0;
  record.exclusive = 0;
  record.serial_armed = 0;
  record.file_armed = 0;
  record.lock_armed = 0;
  record.call_armed = 0;
  record.message_length[0] = record.message_length[1] = 0;
  record.after_request = 0;
  for (std::size_t i = 0; i < handled_count; ++i) {
    if (record.replaced[i]) sigaction(terminating_signal_numbers[i], &record.before[i], nullptr);
    record.replaced[i] = false;
  }
}

void request_sent() { record.after_request = 1; }

void line_taken(std::string_view device) {
  signals_held hold;
  build_message(0, device, "");
  build_message(1, device, restart_hint);
}

void line_given_back(std::string_view object) {
  signals_held hold;
  build_message(0, object, "");
  record.after_request = 0;
}

void on_signal_restore_line(int fd, const termios& saved) {
  record.line_armed = 0;
  record.serial_armed = 0;
  record.fd = fd;
  record.saved = &saved;
  record.line_armed = 1;
}

void on_signal_release_line() { record.exclusive = 1; }

void on_signal_restore_serial_flags(int flags) {
  record.serial_armed = 0;
  record.serial_flags = flags;
  record.serial_armed = 1;
}

void forget_on_signal_serial_flags() { record.serial_armed = 0; }

void forget_on_signal_line() {
  record.line_armed = 0;
  record.exclusive = 0;
  record.serial_armed = 0;
}

int make_removable_file(int folder, const std::string& name) {
  if (name.size() >= sizeof record.file) {
    errno = ENAMETOOLONG;
    return -1;
  }
  signals_held hold;
  record.file_armed = 0;
  const int fd =
      openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  record.file_folder = folder;
  std::memcpy(record.file, name.c_str(), name.size() + 1);
  record.file_armed = 1;
  return fd;
}

void forget_on_signal_file() { record.file_armed = 0; }

void on_signal_remove_lock(const std::string& path, dev_t device, ino_t inode) {
  if (path.size() >= sizeof record.lock) return;  // too long to have been made
  record.lock_armed = 0;
  std::memcpy(record.lock, path.c_str(), path.size() + 1);
  record.lock_device = device;
  record.lock_inode = inode;
  record.lock_armed = 1;
}

void forget_on_signal_lock() { record.lock_armed = 0; }

void on_signal_call(void (*call)(void*, int), void* context) {
  record.call_armed = 0;
  record.call = call;
  record.call_context = context;
  record.call_armed = 1;
}

void forget_on_signal_call() { record.call_armed = 0; }

void on_signal_write_kept_text(void (*write)(const void*), const void* text) {
  record.kept_text_armed = 0;
  record.write_kept_text = write;
  record.kept_text = text;
  record.kept_text_armed = 1;
}

void forget_on_signal_write_kept_text() { record.kept_text_armed = 0; }

void on_signal_end_console_line() { record.console_line_open = 1; }

void forget_on_signal_end_console_line() { record.console_line_open = 0; }

}  // namespace interrupt
}  // namespace vantrel
