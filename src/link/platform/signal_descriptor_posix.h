#ifndef VANTREL_LINK_PLATFORM_SIGNAL_DESCRIPTOR_POSIX_H
#define VANTREL_LINK_PLATFORM_SIGNAL_DESCRIPTOR_POSIX_H

#include <signal.h>

namespace vantrel::platform {

// A descriptor that turns readable when one of the held-back signals HELD comes or is
// pending, without taking it; -1 where the system gives none, and a wait asks sigpending().
// In platform_linux.cc or platform_posix.cc, as the rest of platform.h.
int signal_descriptor(const sigset_t& held);

}  // namespace vantrel::platform

#endif
