/*
 * Blocks the terminating signals in the signal mask and keeps the earlier mask, so that a hold's
 * end can restore it.
 */
#include "link/signal_hold.h"

#include <cerrno>

namespace vantrel {

sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : terminating_signal_numbers) sigaddset(&set, s);
  return set;
}

signals_held::signals_held() {
  sigset_t set = terminating_signals();
  sigprocmask(SIG_BLOCK, &set, &old_);
}

signals_held::~signals_held() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

void outcome_hold::begin() {
  // A second block would save the already blocked mask over old_, and the end would restore that.
  if (holding_) return;
  sigset_t set = terminating_signals();
  sigprocmask(SIG_BLOCK, &set, &old_);
  holding_ = true;
}

outcome_hold::~outcome_hold() {
  if (!holding_ || end_ == at_end::keep_to_exit) return;
  // Taken off the pending ones before the mask goes back, so that none is delivered.
  sigset_t dropped = terminating_signals();
  for (int s : terminating_signal_numbers) {
    if (sigismember(&old_, s) == 1) sigdelset(&dropped, s);
  }
  // The zero timeout makes each call a poll that takes one pending signal; with none left, EAGAIN
  // ends the loop.
  const timespec now{};
  while (sigtimedwait(&dropped, nullptr, &now) > 0 || errno == EINTR) {
  }
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace vantrel
