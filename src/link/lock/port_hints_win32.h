#ifndef VANTREL_LINK_LOCK_PORT_HINTS_WIN32_H
#define VANTREL_LINK_LOCK_PORT_HINTS_WIN32_H

#include <string_view>

namespace vantrel {

// What to do about a COM name that leads to no serial port.
inline constexpr std::string_view no_such_port_hint =
    "; 'vantrel --list' shows the serial ports, and the Device Manager the COM port of each "
    "(under 'Ports (COM & LPT)')";

}  // namespace vantrel

#endif
