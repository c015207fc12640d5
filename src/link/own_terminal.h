#ifndef VANTREL_LINK_OWN_TERMINAL_H
#define VANTREL_LINK_OWN_TERMINAL_H

namespace vantrel {

// True when the terminal open on FD is the run's own: its controlling terminal, or the
// terminal on its standard input, output or error. Such a line is the user's, not the
// Portfolio's: setting it up would take the keyboard away.
bool is_own_terminal(int fd);

}  // namespace vantrel

#endif
