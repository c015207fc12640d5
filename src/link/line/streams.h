#ifndef VANTREL_LINK_LINE_STREAMS_H
#define VANTREL_LINK_LINE_STREAMS_H

#include "link/line/link_streams.h"
#include "link/line/serial_port.h"

namespace vantrel {

// The process-wide streams of the line, owned by the driver, and the port they are on.
extern link_writer link_out;
extern link_reader link_in;
serial_port& line_port();

}  // namespace vantrel

#endif
