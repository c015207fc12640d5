/*
 * Defines the shared streams, the port first so that it outlives the others at exit.
 */
#include "link/line/streams_posix.h"

#include "link/line/link_streams.h"
#include "link/line/serial_port.h"
#include "link/line/serial_port_posix.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

posix_serial_port link_port;
link_writer link_out;
link_reader link_in;
fd_stream local_file;

// Every caller gets the same port.
serial_port& line_port() { return link_port; }

}  // namespace vantrel
