#ifndef VANTREL_FUZZ_EXCHANGE_RUN_H
#define VANTREL_FUZZ_EXCHANGE_RUN_H

#include <signal.h>

#include <functional>
#include <optional>

#include "link/failure.h"
#include "link/interrupt.h"

namespace vantrel::fuzz {

// One exchange as a run makes it: in the scope that handles signals, with the signal mask
// put back afterwards (the end of a send holds the terminating signals back for the rest of
// the process, SIGALRM among them, which libFuzzer needs for its own time-out). The failure
// it throws, if any.
inline std::optional<failure> run_exchange(const std::function<void()>& exchange) {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  std::optional<failure> failed;
  {
    interrupt::scope interrupts;
    try {
      exchange();
    } catch (const failure& caught) {
      failed = caught;
    }
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  return failed;
}

}  // namespace vantrel::fuzz

#endif
