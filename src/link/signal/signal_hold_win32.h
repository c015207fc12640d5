#ifndef VANTREL_LINK_SIGNAL_SIGNAL_HOLD_WIN32_H
#define VANTREL_LINK_SIGNAL_SIGNAL_HOLD_WIN32_H

namespace vantrel::console_events {

// The console's events (Ctrl-C, Ctrl-Break, the console's closing) come on a thread of their
// own while the run goes on. Their handler takes this hold before it reads the record of what
// to undo, so a signals_held of the run keeps it out while the record changes, and keeps it
// to the process's end. The same thread may take it again while it holds it.
void enter();
void leave();

// True from an outcome_hold's begin() to its end: the run's outcome is final, and an event
// that comes now is ignored. Read under enter().
bool outcome_final();

}  // namespace vantrel::console_events

#endif
