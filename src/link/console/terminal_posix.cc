#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <utility>

#include "link/console/terminal.h"

namespace vantrel {
namespace {

// [What the SIGWINCH handler touches: this flag alone.] Set at a change of size: the
// terminal's columns are to be asked again.
volatile std::sig_atomic_t resized_since = 0;

void note_resize(int) { resized_since = 1; }

}  // namespace

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) != 0; }

unsigned standard_error_columns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

struct resize_watch::before {
  struct sigaction action {};
};

resize_watch::resize_watch() {
  struct sigaction resize {};
  resize.sa_handler = note_resize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  auto old = std::make_unique<before>();
  if (sigaction(SIGWINCH, &resize, &old->action) == 0) before_ = std::move(old);
}

resize_watch::~resize_watch() {
  if (before_) sigaction(SIGWINCH, &before_->action, nullptr);
}

bool resize_watch::resized() {
  if (!resized_since) return false;
  resized_since = 0;
  return true;
}

}  // namespace vantrel
