#include "link/console/own_terminal.h"

namespace vantrel {

// The line is a COM port, and a COM port is never a console: the run's own console, where the
// user types, cannot be opened as the line.
bool is_own_terminal(int) { return false; }

// A console has no background for a run to be in: a write to it never stops the run.
bool writing_would_stop(int) { return false; }

}  // namespace vantrel
