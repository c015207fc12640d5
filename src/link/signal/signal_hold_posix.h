#ifndef VANTREL_LINK_SIGNAL_SIGNAL_HOLD_POSIX_H
#define VANTREL_LINK_SIGNAL_SIGNAL_HOLD_POSIX_H

#include <signal.h>

#include <cstddef>
#include <iterator>

#include "link/signal/signal_hold.h"

namespace vantrel {

// The terminating signals by the system's numbers and names, as terminating_signal_names
// lists them, for the code that needs their count as a constant.
inline constexpr signal_name terminating_signal_table[] = {
    {SIGINT, "SIGINT"},   {SIGTERM, "SIGTERM"},     {SIGHUP, "SIGHUP"},
    {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"},     {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
};
inline constexpr std::size_t terminating_signal_count = std::size(terminating_signal_table);

// The terminating signals as a set.
sigset_t terminating_signals();

}  // namespace vantrel

#endif
