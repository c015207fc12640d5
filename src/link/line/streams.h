#ifndef VANTREL_LINK_LINE_STREAMS_H
#define VANTREL_LINK_LINE_STREAMS_H

#include "link/line/link_streams.h"
#include "link/line/serial_port_posix.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// The process-wide port and streams, owned by the driver: constructed unopened in this order
// and destroyed in reverse at exit; a port still open then is put back as it was and closed.
extern posix_serial_port link_port;
extern link_writer link_out;
extern link_reader link_in;
extern fd_stream local_file;

}  // namespace vantrel

#endif
