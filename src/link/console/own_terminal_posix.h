#ifndef VANTREL_LINK_CONSOLE_OWN_TERMINAL_POSIX_H
#define VANTREL_LINK_CONSOLE_OWN_TERMINAL_POSIX_H

namespace vantrel {

// True when the terminal open on FD is the run's own: its controlling terminal, or the
// terminal on its standard input, output or error. Such a line is the user's, not the
// Portfolio's: setting it up would take the keyboard away.
bool is_own_terminal(int fd);

// True when a write to the terminal open on FD would stop the run (SIGTTOU): the terminal is
// its controlling terminal, the run is in the background there, and TOSTOP is set.
bool writing_would_stop(int fd);

}  // namespace vantrel

#endif
