#include "link/line_settings.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "link/interrupt.h"

namespace vantrel {
namespace {

struct known_speed {
  unsigned long baud;
  speed_t speed;
};

// Every speed this system's termios defines.
constexpr known_speed known_speeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

unsigned long baud_of(speed_t speed) {
  for (const auto& known : known_speeds) {
    if (known.speed == speed) return known.baud;
  }
  return 0;
}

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

}  // namespace

std::optional<speed_t> speed_for_baud(unsigned long baud) {
  for (const auto& known : known_speeds) {
    if (known.baud == baud) return known.speed;
  }
  return std::nullopt;
}

bool line_settings::set_up(int fd, std::optional<speed_t> speed) {
  if (tcgetattr(fd, &saved_) != 0) return false;
  fd_ = fd;
  restore_on_interrupt(fd, saved_);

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
  // Blocking read until 1 character received.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (speed && (cfsetispeed(&raw, *speed) != 0 || cfsetospeed(&raw, *speed) != 0)) return false;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return false;

  // tcsetattr succeeds when any of the changes took; check that all of them did.
  termios now{};
  if (tcgetattr(fd, &now) != 0) return false;
  const tcflag_t cflag_mask = CSIZE | PARENB | CLOCAL | CREAD;
  if (now.c_iflag != raw.c_iflag || now.c_oflag != raw.c_oflag || now.c_lflag != raw.c_lflag ||
      (now.c_cflag & cflag_mask) != (raw.c_cflag & cflag_mask) || now.c_cc[VMIN] != 1 ||
      now.c_cc[VTIME] != 0 ||
      (speed && (cfgetispeed(&now) != *speed || cfgetospeed(&now) != *speed))) {
    errno = EINVAL;
    return false;
  }
  raw_ = now;
  return true;
}

bool line_settings::claim_exclusive() {
  if (fd_ < 0) return true;
  if (ioctl(fd_, TIOCEXCL) != 0) return false;
  exclusive_ = true;
  release_on_interrupt(true);
  return true;
}

std::chrono::milliseconds line_settings::quiet_window() const {
  // Characters of 11 bits (start, 8 data, parity, stop) at the line's speed. At the
  // Portfolio's speeds, 9600 and below, twenty of them: over 20 ms, more than the 16 ms that
  // USB serial adapters may hold received bytes before passing them on. A faster line, such
  // as a pseudo-terminal, gets ten, and never less than 3 ms.
  constexpr std::chrono::milliseconds floor{3};
  unsigned long baud = fd_ < 0 ? 0 : baud_of(cfgetispeed(&raw_));
  if (baud == 0) baud = 9600;
  const unsigned long characters = baud <= 9600 ? 20 : 10;
  std::chrono::milliseconds window{(characters * 11 * 1000 + baud - 1) / baud};
  return std::max(floor, window);
}

bool line_settings::output_waiting() const {
  int queued = 0;
  return fd_ >= 0 && ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0;
}

void line_settings::drain(std::chrono::milliseconds patience) {
  if (output_held_) {
    tcflush(fd_, TCOFLUSH);
    return;
  }
  if (patience.count() == 0) {
    tcdrain(fd_);
    return;
  }
  // tcdrain has no time-out: watch the output queue empty, then let the last character go.
  auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      tcflush(fd_, TCOFLUSH);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  tcdrain(fd_);
}

void line_settings::restore(std::chrono::milliseconds patience) {
  if (fd_ < 0) return;
  // Not much to do if these fail: the run is ending either way.
  drain(patience);
  tcsetattr(fd_, TCSANOW, &saved_);
  forget_line_on_interrupt();
  if (exclusive_) ioctl(fd_, TIOCNXCL);
  exclusive_ = false;
  fd_ = -1;
}

}  // namespace vantrel
