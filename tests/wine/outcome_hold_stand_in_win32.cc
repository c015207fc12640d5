// The outcome's hold for the Windows tests of the store, while the signals have no Windows
// side: it records that it began, and holds nothing.
#include "link/signal/signal_hold.h"

namespace vantrel {

outcome_hold::~outcome_hold() = default;

void outcome_hold::begin() { holding_ = true; }

}  // namespace vantrel
