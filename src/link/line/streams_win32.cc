/*
 * Defines the one Windows port and link streams the process shares.
 */
#include "link/line/streams_win32.h"

#include "link/line/link_streams.h"
#include "link/line/serial_port.h"
#include "link/line/serial_port_win32.h"

namespace vantrel {

// Keep first: definition order makes it outlive both streams.
win32_serial_port link_port;
link_writer link_out;
link_reader link_in;

serial_port& line_port() { return link_port; }

}  // namespace vantrel
