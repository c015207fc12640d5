#ifndef VANTREL_LINK_SIGNAL_HOLD_H
#define VANTREL_LINK_SIGNAL_HOLD_H

#include <signal.h>

namespace vantrel {

// The terminating signals that a run handles: every signal whose default ends the process.
inline constexpr int terminating_signal_numbers[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,
                                                     SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};
// The same as a set.
sigset_t terminating_signals();

// Holds the terminating signals back while it lives; one that arrives meanwhile is handled
// when it ends.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_{};
};

// Holds those signals back until the process ends: from here on the run's outcome is final,
// and one that arrives is dropped at the exit.
void hold_signals_until_exit();

}  // namespace vantrel

#endif
