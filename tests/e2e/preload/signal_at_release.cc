// Preloaded into a run to deliver a signal at the worst moment of putting the line back: the
// first request to release the line's exclusive claim (TIOCNXCL) raises
// VANTREL_TEST_SIGNAL_AT_RELEASE's signal just before it is made, as a user's Ctrl-C could.
// VANTREL_TEST_SIGNAL_AT_EXIT's signal is raised as the process exits, once main has returned.

#include <dlfcn.h>
#include <sys/ioctl.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>

extern "C" {

int ioctl(int fd, unsigned long request, ...) {
  using ioctl_fn = int (*)(int, unsigned long, void*);
  static const ioctl_fn real = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
  static const char* signal_text = std::getenv("VANTREL_TEST_SIGNAL_AT_RELEASE");
  static bool raised = false;
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (request == TIOCNXCL && signal_text && !raised) {
    raised = true;
    std::raise(std::atoi(signal_text));
  }
  return real(fd, request, argument);
}
}

// Run among the shared objects' destructors at exit, after main has returned.
__attribute__((destructor)) static void raise_at_exit() {
  if (const char* signal_text = std::getenv("VANTREL_TEST_SIGNAL_AT_EXIT")) {
    std::raise(std::atoi(signal_text));
  }
}
