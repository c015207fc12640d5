#include "link/signal/signal_hold_posix.h"

#include <signal.h>

#include <cstddef>
#include <span>

#include "link/platform/saved_signal_mask.h"
#include "link/platform/saved_signal_mask_posix.h"
#include "link/signal/signal_hold.h"

namespace vantrel {
namespace {

// The numbers alone, in the same order, as an array of their own.
struct signal_numbers {
  int numbers[terminating_signal_count];
};
constexpr signal_numbers terminating_numbers = [] {
  signal_numbers table{};
  for (std::size_t i = 0; i < terminating_signal_count; ++i) {
    table.numbers[i] = terminating_signal_table[i].number;
  }
  return table;
}();

// Holds the terminating signals back; the mask from before into SAVED.
void hold_back(saved_signal_mask& saved) {
  sigset_t set = terminating_signals();
  sigset_t old{};
  sigprocmask(SIG_BLOCK, &set, &old);
  save_mask(saved, old);
}

}  // namespace

constinit const std::span<const signal_name> terminating_signal_names{terminating_signal_table};
constinit const std::span<const int> terminating_signal_numbers{terminating_numbers.numbers};

sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : terminating_signal_numbers) sigaddset(&set, s);
  return set;
}

signals_held::signals_held() { hold_back(old_); }

signals_held::~signals_held() {
  const sigset_t old = saved_mask(old_);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void outcome_hold::begin() {
  if (holding_) return;
  hold_back(old_);
  holding_ = true;
}

outcome_hold::~outcome_hold() {
  if (!holding_ || end_ == at_end::keep_to_exit) return;
  const sigset_t old = saved_mask(old_);
  // Taken off the pending ones before the mask goes back, so that none is delivered.
  sigset_t dropped = terminating_signals();
  for (int s : terminating_signal_numbers) {
    if (sigismember(&old, s) == 1) sigdelset(&dropped, s);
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
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace vantrel
