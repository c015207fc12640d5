#include "link/signal_hold.h"

#include <csignal>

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

void hold_signals_until_exit() {
  sigset_t set = terminating_signals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace vantrel
