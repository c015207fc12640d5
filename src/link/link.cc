#include "link/link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iostream>

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/own_terminal.h"
#include "link/port_lock.h"
#include "link/streams.h"

namespace vantrel {
namespace {

// The port is another program's: by its claim, its lock or its lock file. The holder is
// named where /proc shows it.
std::string in_use(const std::string& device) {
  std::string reason = "in use by another program";
  struct stat info {};
  if (stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode)) {
    if (pid_t holder = process_holding(info.st_rdev)) {
      reason += " (process " + std::to_string(holder) + ")";
    }
  }
  return reason;
}

// The name of group GID in /etc/group, where serial ports' groups are; empty when not there.
std::string group_name(gid_t gid) {
  std::ifstream groups("/etc/group");
  std::string entry;
  while (std::getline(groups, entry)) {
    const std::size_t first = entry.find(':');
    const std::size_t second = entry.find(':', first + 1);
    const std::size_t third = entry.find(':', second + 1);
    if (third == std::string::npos) continue;
    if (entry.substr(second + 1, third - second - 1) == std::to_string(gid)) {
      return entry.substr(0, first);
    }
  }
  return {};
}

// The system's text for a failed open of DEVICE, and what to do about it.
std::string open_failed(const std::string& device, int error) {
  std::string reason = os_error(error);
  if (error == ENOENT) return reason + "; 'vantrel --list' shows the serial ports";
  if (error != EACCES) return reason;
  struct stat info {};
  if (stat(device.c_str(), &info) == 0 && info.st_gid != 0) {
    const std::string group = group_name(info.st_gid);
    if (!group.empty()) {
      return reason + "; the port belongs to the group '" + group +
             "': join it with 'sudo usermod -aG " + group + " $USER' and log in again";
    }
  }
  return reason + "; check the port's permissions with 'ls -l " + device + "'";
}

// True when another program holds the terminal on FD for itself. Root may open such a
// terminal anyway; it must not take it over.
bool claimed_by_another(int fd) {
#ifdef TIOCGEXCL
  int claimed = 0;
  return ioctl(fd, TIOCGEXCL, &claimed) == 0 && claimed != 0;
#else
  (void)fd;
  return false;
#endif
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + " s";
}

// Output that the driver took but the line never sent, for TIMEOUT.
std::string held_output(std::chrono::milliseconds timeout) {
  return "the line held its output for " + seconds_text(timeout);
}

// Errors of the host's own resources, not of the line or the Portfolio: they say nothing of
// how the transfer went.
bool host_resource_error(int error) {
  return error == ENOMEM || error == ENOBUFS || error == ENFILE || error == EMFILE;
}

// A failure of the host while the line was in use: exit status 4, not that of the line.
[[noreturn]] void host_failed(int error, std::string_view done) {
  std::string reason = "the host failed: " + os_error(error);
  reason.append(" after ").append(done).append(restart_hint);
  fail(link_in.path(), reason, exit_status::store);
}

constexpr std::string_view no_cts_hint =
    "; is hardware flow control on without CTS from the cable?";

}  // namespace

link_reader::~link_reader() {
  if (is_open()) close();
}

void link_reader::close() {
  output_dropped_ = !line_.restore(timeout());
  in_stream::close();
}

void open_link(const std::string& device, const link_options& options, interrupt_cleanup& cleanup,
               uucp_lock& lock) {
  uucp_lock::check(device);
  link_in.open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!link_in.good()) {
    // A terminal that another program has claimed for itself refuses the open.
    if (link_in.error() == EBUSY) refuse(device, in_use(device));
    refuse(device, open_failed(device, link_in.error()));
  }

  struct stat info {};
  if (fstat(link_in.fd(), &info) != 0) refuse(device, os_error(errno));
  if (!S_ISCHR(info.st_mode)) refuse(device, "not a character device");

  // Only a terminal is a line to share. Any other character device (/dev/null, say) is used
  // as it is: a lock there would only collide with unrelated programs.
  const bool terminal = isatty(link_in.fd());
  if (terminal) {
    if (is_own_terminal(link_in.fd())) {
      refuse(device, "is this terminal; give the Portfolio's serial port");
    }
    if (flock(link_in.fd(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) refuse(device, in_use(device));
      refuse(device, os_error(errno));
    }
    if (claimed_by_another(link_in.fd())) refuse(device, in_use(device));
    lock.take(device, cleanup, options.warnings ? &std::cerr : nullptr);
    if (!link_in.line().set_up(link_in.fd(), options.speed, cleanup)) {
      refuse(device, "cannot set up the line: " + os_error(errno));
    }
  }

  // Without create or truncate: on anything but a character device they would destroy data.
  // Both descriptors stay non-blocking (which also keeps the opens from waiting for
  // carrier): a read takes what is there and waits in poll only when nothing is, and a line
  // that holds its output cannot hold a write beyond the time-out.
  link_out.open(device, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (!link_out.good()) refuse(device, open_failed(device, link_out.error()));
  if (terminal && !link_in.line().claim_exclusive()) refuse(device, os_error(errno));

  link_in.set_timeout(options.timeout);
  link_out.set_timeout(options.timeout);
}

void close_link() {
  link_out.close();
  link_in.close();
  // Output that never left is never a success.
  if (link_in.output_dropped()) {
    fail(link_in.path(), held_output(link_in.timeout()), exit_status::link);
  }
}

namespace {

// Closes whatever of the link is still open, reporting nothing: the run has failed already.
void close_quietly() {
  if (link_out.is_open()) link_out.close();
  if (link_in.is_open()) link_in.close();
}

}  // namespace

link_session::link_session(const std::string& device, const link_options& options,
                           interrupt_cleanup& cleanup) {
  try {
    open_link(device, options, cleanup, lock_);
  } catch (...) {
    close_quietly();
    throw;
  }
}

link_session::~link_session() { close_quietly(); }

void link_session::close() {
  close_link();
  lock_.release();
}

void settle_line() {
  const int fd = link_in.fd();
  const auto window = link_in.line().quiet_window();
  const auto timeout = link_in.timeout();
  const auto deadline = fd_stream::clock::now() + timeout;
  // Bytes before the request come from a Portfolio still busy with an earlier transfer,
  // which may pause between its blocks: the line must then stay quiet for longer than such
  // a pause. A line quiet from the start only waits out the short window.
  int waiting = 0;
  bool heard = ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0;
  char scratch[4096];
  for (;;) {
    const auto wait = heard ? std::max(window, old_transfer_quiet) : window;
    pollfd watch{fd, POLLIN, 0};
    int n = poll(&watch, 1, static_cast<int>(wait.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // quiet; a failing poll is met again by the first read
    ssize_t got = ::read(fd, scratch, sizeof scratch);
    // The end of input or an error: nothing more is coming, and the first read meets it.
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
    if (got > 0) heard = true;
    if (timeout.count() != 0 && fd_stream::clock::now() >= deadline) {
      fail(link_in.path(),
           "the Portfolio is still sending; let it finish or restart its transfer program",
           exit_status::link);
    }
  }
}

void wait_until_sent(std::string_view done) {
  line_settings& line = link_in.line();
  const int error = line.drain(link_out.timeout());
  if (error == 0) return;
  if (host_resource_error(error)) host_failed(error, done);
  std::string reason = error == ETIME ? held_output(link_out.timeout()) : os_error(error);
  reason.append(" after ").append(done);
  reason.append(error == ETIME && line.hardware_flow_control() ? no_cts_hint : restart_hint);
  fail(link_in.path(), reason, exit_status::link);
}

bool same_file(const struct stat& a, const struct stat& b) {
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void link_failed(std::string_view done) {
  std::string reason;
  std::string hint;
  line_settings& line = link_in.line();
  if (link_out.timed_out()) {
    line.output_held();
    reason = "the line took no output for " + seconds_text(link_out.timeout());
  } else if (link_out.bad()) {
    if (host_resource_error(link_out.error())) host_failed(link_out.error(), done);
    reason = os_error(link_out.error());
  } else if (link_in.timed_out() && line.output_waiting()) {
    // The driver took the last output, but the line never sent it: no answer could come.
    line.output_held();
    reason = held_output(link_in.timeout());
    if (line.hardware_flow_control()) hint = no_cts_hint;
  } else if (link_in.timed_out()) {
    reason = "no answer from the Portfolio for " + seconds_text(link_in.timeout());
    if (link_in.answer_empty()) {
      hint =
          "; is the transfer program running and waiting on the Portfolio, at the port's "
          "speed, with the cable in?";
    }
  } else if (link_in.bad()) {
    if (host_resource_error(link_in.error())) host_failed(link_in.error(), done);
    reason = os_error(link_in.error());
  } else {
    reason = "end of input";
  }
  if (hint.empty()) hint = restart_hint;
  reason.append(" after ").append(done).append(hint);
  fail(link_in.path(), reason, exit_status::link);
}

}  // namespace vantrel
