#ifndef VANTREL_LINK_PLATFORM_SPEED_POSIX_H
#define VANTREL_LINK_PLATFORM_SPEED_POSIX_H

#include <termios.h>

#include <optional>

namespace vantrel {

// The termios speed for BAUD bits per second, when the system defines one.
std::optional<speed_t> speed_for_baud(unsigned long baud);
// The bits per second of the termios SPEED, when it is one of the system's known speeds.
std::optional<unsigned long> baud_for_speed(speed_t speed);

}  // namespace vantrel

#endif
