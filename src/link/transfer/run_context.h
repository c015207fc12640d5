#ifndef VANTREL_LINK_TRANSFER_RUN_CONTEXT_H
#define VANTREL_LINK_TRANSFER_RUN_CONTEXT_H

#include "link/console/console.h"
#include "link/signal/signal_hold.h"
#include "link/trace/trace.h"
#include "link/transfer/transfer_options.h"

namespace vantrel {

// What the steps of one run share, made by main and handed down to the transfer: where the
// run shows its progress, the hold of the signals from its outcome on (kept until the run has
// ended), its trace (open or not), and what the transfer does with the file on its way.
struct run_context {
  console& display;
  outcome_hold& final;
  line_trace& trace;
  transfer_options options{};
};

}  // namespace vantrel

#endif
