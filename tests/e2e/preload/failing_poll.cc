// Preloaded into a run to make the host's memory run out where the run waits on a descriptor:
// with VANTREL_TEST_FAIL_POLL set, every poll that would wait fails with ENOMEM, as the
// kernel's poll does when it cannot allocate its tables. A poll that only looks (no wait)
// goes on as usual.

#include <dlfcn.h>
#include <poll.h>

#include <cerrno>
#include <cstdlib>

extern "C" {

int poll(pollfd* fds, nfds_t count, int timeout) {
  using poll_fn = int (*)(pollfd*, nfds_t, int);
  static const poll_fn real = reinterpret_cast<poll_fn>(dlsym(RTLD_NEXT, "poll"));
  static const bool fail = std::getenv("VANTREL_TEST_FAIL_POLL") != nullptr;
  if (fail && count > 0 && timeout != 0) {
    errno = ENOMEM;
    return -1;
  }
  return real(fds, count, timeout);
}
}
