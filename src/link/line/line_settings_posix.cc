#include "link/line/line_settings_posix.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "link/line/quiet_window.h"
#include "link/line/serial_port.h"
#include "link/platform/platform.h"
#include "link/platform/speed_posix.h"
#include "link/signal/interrupt_posix.h"

namespace vantrel {
namespace {

// Flags that only some systems have.
#ifdef CMSPAR
constexpr tcflag_t mark_space_parity = CMSPAR;
#else
constexpr tcflag_t mark_space_parity = 0;
#endif
#ifdef IUCLC
constexpr tcflag_t upper_to_lower = IUCLC;
#else
constexpr tcflag_t upper_to_lower = 0;
#endif

// True when nothing of FD's output waits in the driver or, where the driver tells,
// in the transmitter. False, with errno set, when the driver cannot say.
bool output_gone(int fd, bool& gone) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) != 0) return false;
  gone = queued == 0;
  // A serial port tells whether its transmitter has sent the last character too; other
  // terminals (a pseudo-terminal) have no transmitter to ask.
  if (gone) gone = platform::transmitter_empty(fd).value_or(true);
  return true;
}

// When a wait gives up, and the tick it calls meanwhile.
class drain_clock {
 public:
  using clock = std::chrono::steady_clock;

  drain_clock(wait_deadline until, const wait_tick& tick)
      : ticker_(tick), deadline_(until.value_or(clock::time_point::max())) {}
  bool expired() const { return clock::now() >= deadline_; }
  // The next moment the wait must wake: the deadline or the next tick.
  clock::time_point next_wake() const { return std::min(deadline_, ticker_.next()); }
  void tick() { ticker_.call_when_due(); }

 private:
  ticker ticker_;
  clock::time_point deadline_;
};

// Waits as drain_within does, without a timer: asks the driver every few milliseconds.
int drain_by_asking(int fd, wait_deadline until, const wait_tick& tick) {
  using namespace std::chrono;
  drain_clock when(until, tick);
  for (;;) {
    bool gone = false;
    if (!output_gone(fd, gone)) return errno;
    if (gone) return 0;
    if (when.expired()) return ETIME;
    when.tick();
    const auto left = duration_cast<milliseconds>(when.next_wake() - steady_clock::now());
    poll(nullptr, 0, static_cast<int>(std::clamp(left, milliseconds(0), milliseconds(5)).count()));
  }
}

// Waits until the output on FD has left the line, until UNTIL (none: for ever),
// calling TICK as often as it asks. tcdrain has no time-out of its own: a timer's signal
// interrupts it at the deadline or the next tick. Where no timer can be made (the host's
// limit on pending signals), the driver is asked instead. 0, ETIME when the time ran out,
// or the errno of the failure.
int drain_within(int fd, wait_deadline until, const wait_tick& tick) {
  if (!until && !tick.call) return tcdrain(fd) == 0 ? 0 : errno;
  platform::drain_timer timer;
  if (!timer.made()) return drain_by_asking(fd, until, tick);
  drain_clock when(until, tick);
  int error = 0;
  for (;;) {
    timer.arm(when.next_wake());
    if (tcdrain(fd) == 0) break;
    if (errno != EINTR) {
      error = errno;
      break;
    }
    if (when.expired()) {
      error = ETIME;
      break;
    }
    // No timer signal may cut what the tick writes.
    timer.disarm();
    when.tick();
  }
  return error;
}

}  // namespace

bool line_settings::set_up(int fd, std::optional<unsigned long> baud) {
  if (tcgetattr(fd, &saved_) != 0) return false;
  fd_ = fd;
  interrupt::on_signal_restore_line(fd, saved_);

  termios raw = saved_;
  // No input translation, no break or parity marks, no software flow control.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK | upper_to_lower | IMAXBEL);
  // No output processing.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // No echo, no line editing, no signals from the line.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // 8 data bits, no parity, no modem control, receiver on; stop bits and CRTSCTS stay.
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | mark_space_parity);
  raw.c_cflag |= CS8 | CLOCAL | CREAD;
  // A read returns as soon as 1 character is there.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  speed_t speed = B0;
  if (baud) {
    const std::optional<speed_t> known = speed_for_baud(*baud);
    if (!known) {
      errno = EINVAL;
      return false;
    }
    speed = *known;
  }
  if (baud && (cfsetispeed(&raw, speed) != 0 || cfsetospeed(&raw, speed) != 0)) return false;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;

  // tcsetattr succeeds when any of the changes took; check that all of them did.
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  const tcflag_t cflag_mask = CSIZE | PARENB | CLOCAL | CREAD;
  if (now.c_iflag != raw.c_iflag || now.c_oflag != raw.c_oflag || now.c_lflag != raw.c_lflag ||
      (now.c_cflag & cflag_mask) != (raw.c_cflag & cflag_mask) || now.c_cc[VMIN] != 1 ||
      now.c_cc[VTIME] != 0 ||
      (baud && (cfgetispeed(&now) != speed || cfgetospeed(&now) != speed))) {
    errno = EINVAL;
    return false;
  }
  raw_ = now;
  set_low_latency();
  return true;
}

void line_settings::set_low_latency() {
  // The flags before are registered before it is set, so that no signal can come between
  // and leave it set.
  const std::optional<bool> set = platform::set_low_latency(fd_, [this](int flags) {
    serial_flags_ = flags;
    interrupt::on_signal_restore_serial_flags(serial_flags_);
  });
  if (!set) return;
  low_latency_set_ = *set;
  if (!low_latency_set_) interrupt::forget_on_signal_serial_flags();
}

bool line_settings::claim_exclusive() {
  if (fd_ < 0) return true;
  if (ioctl(fd_, TIOCEXCL) != 0) return false;
  exclusive_ = true;
  interrupt::on_signal_release_line();
  return true;
}

std::chrono::milliseconds line_settings::quiet_window() const {
  return quiet_window_at(fd_ < 0 ? 0 : baud_for_speed(cfgetispeed(&raw_)).value_or(0));
}

unsigned long line_settings::baud() const {
  return fd_ < 0 ? 0 : baud_for_speed(cfgetospeed(&raw_)).value_or(0);
}

bool line_settings::output_waiting() const {
  int queued = 0;
  return fd_ >= 0 && ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0;
}

int line_settings::drain(wait_deadline until, const wait_tick& tick) {
  if (fd_ < 0) return 0;
  if (output_held_) {
    tcflush(fd_, TCOFLUSH);
    return ETIME;
  }
  int error = drain_within(fd_, until, tick);
  if (error != 0) tcflush(fd_, TCOFLUSH);
  // What the transmitter itself still holds is not waited for a second time.
  if (error == ETIME) output_held_ = true;
  return error;
}

bool line_settings::restore(std::chrono::milliseconds timeout) {
  if (fd_ < 0) return true;
  // Not much to do if these fail: the run is ending either way. Input still pending is
  // dropped first, so that settings with echo cannot send it back to the Portfolio. Only
  // output that was dropped counts: a line that has gone away holds none.
  const bool drained = drain(deadline_after(timeout)) != ETIME;
  tcflush(fd_, TCIFLUSH);
  tcsetattr(fd_, TCSANOW, &saved_);
  if (low_latency_set_) platform::restore_serial_flags(fd_, serial_flags_);
  low_latency_set_ = false;
  if (exclusive_) ioctl(fd_, TIOCNXCL);
  // Forgotten only now: a signal before this puts the line back and releases it once more.
  interrupt::forget_on_signal_line();
  exclusive_ = false;
  fd_ = -1;
  return drained;
}

}  // namespace vantrel
