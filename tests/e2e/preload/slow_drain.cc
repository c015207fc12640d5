// Preloaded into a run whose last output must seem slow to leave the line, as on a slow
// serial port: from the run's first wait for its output (tcdrain, or TIOCOUTQ asked), the
// output takes VANTREL_TEST_DRAIN_MS milliseconds more to go. Meanwhile tcdrain waits as a
// driver would, cut short by any signal, and TIOCOUTQ says a byte is still queued.

#include <dlfcn.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <ctime>

namespace {

using clock_type = std::chrono::steady_clock;

// When the output has gone; set at the first wait for it.
clock_type::time_point gone_at() {
  static const clock_type::time_point at =
      clock_type::now() +
      std::chrono::milliseconds(std::atoi(std::getenv("VANTREL_TEST_DRAIN_MS")));
  return at;
}

}  // namespace

extern "C" {

int tcdrain(int fd) {
  using tcdrain_fn = int (*)(int);
  static const tcdrain_fn real = reinterpret_cast<tcdrain_fn>(dlsym(RTLD_NEXT, "tcdrain"));
  for (auto left = gone_at() - clock_type::now(); left > clock_type::duration::zero();
       left = gone_at() - clock_type::now()) {
    const auto whole = std::chrono::duration_cast<std::chrono::nanoseconds>(left);
    timespec wait{static_cast<time_t>(whole.count() / 1'000'000'000),
                  static_cast<long>(whole.count() % 1'000'000'000)};
    if (nanosleep(&wait, nullptr) != 0) return -1;  // errno is EINTR, as tcdrain's would be
  }
  return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  using ioctl_fn = int (*)(int, unsigned long, void*);
  static const ioctl_fn real = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (request == TIOCOUTQ && clock_type::now() < gone_at()) {
    *static_cast<int*>(argument) = 1;
    return 0;
  }
  return real(fd, request, argument);
}
}
