#include "link/signal/signal_hold.h"

#include <signal.h>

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
  // sigwait() returns at once for a signal that is pending: each is taken in turn.
  for (sigset_t pending; sigpending(&pending) == 0;) {
    int next = 0;
    for (int s : terminating_signal_numbers) {
      if (sigismember(&dropped, s) == 1 && sigismember(&pending, s) == 1) next = s;
    }
    if (next == 0) break;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, next);
    int taken = 0;
    if (sigwait(&one, &taken) != 0) break;
  }
  sigprocmask(SIG_SETMASK, &old_, nullptr);
}

}  // namespace vantrel
