#ifndef VANTREL_LINK_SIGNAL_SIGNAL_HOLD_H
#define VANTREL_LINK_SIGNAL_SIGNAL_HOLD_H

#include <span>

#include "link/platform/saved_signal_mask.h"

namespace vantrel {

struct signal_name {
  int number;
  const char* name;
};

// The terminating signals that a run handles, with their names: every signal whose default
// ends the process, by the system's numbers. Readable in a signal handler.
extern const std::span<const signal_name> terminating_signal_names;
// Their numbers alone, in the same order.
extern const std::span<const int> terminating_signal_numbers;

// Holds the terminating signals back while it lives; one that arrives meanwhile is handled
// when it ends.
class signals_held {
 public:
  signals_held();
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  saved_signal_mask old_;
};

// Holds the terminating signals back from begin(), the moment the run's outcome is final (the
// fetched file going into place, the last block of a send gone), until it ends with the run,
// once the line is back and the summary or the failure written. A signal that comes
// meanwhile is too late to change how the run ended: it is dropped at the end, not handled.
// One that was already held back when the hold began stays pending as it was.
class outcome_hold {
 public:
  // What the end of a hold that began does with the signals: give them back, or, where the
  // process exits right after (the program's own run), keep them held to the exit, so that
  // one that comes as the process leaves cannot end a finished run either.
  enum class at_end { restore, keep_to_exit };

  explicit outcome_hold(at_end end = at_end::restore) : end_(end) {}
  ~outcome_hold();
  outcome_hold(const outcome_hold&) = delete;
  outcome_hold& operator=(const outcome_hold&) = delete;

  // From here on; again, it changes nothing.
  void begin();
  bool holding() const { return holding_; }

 private:
  at_end end_;
  bool holding_ = false;
  saved_signal_mask old_;
};

}  // namespace vantrel

#endif
