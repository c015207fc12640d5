#ifndef VANTREL_FUZZ_EXCHANGE_RUN_H
#define VANTREL_FUZZ_EXCHANGE_RUN_H

#include <functional>
#include <optional>

#include "link/base/failure.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"

namespace vantrel::fuzz {

// One exchange as a run makes it: in the scope that handles signals, with a hold of the
// signals from its outcome on that ends with it (SIGALRM is among them, which libFuzzer needs
// for its own time-out). The failure it throws, if any.
inline std::optional<failure> run_exchange(const std::function<void(outcome_hold&)>& exchange) {
  outcome_hold final;
  std::optional<failure> failed;
  interrupt::scope interrupts;
  try {
    exchange(final);
  } catch (const failure& caught) {
    failed = caught;
  }
  return failed;
}

}  // namespace vantrel::fuzz

#endif
