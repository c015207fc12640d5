#ifndef VANTREL_LINK_LINE_STREAMS_POSIX_H
#define VANTREL_LINK_LINE_STREAMS_POSIX_H

#include "link/line/serial_port_posix.h"
#include "link/line/streams.h"  // IWYU pragma: export
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// The process-wide port and streams, owned by the driver: constructed unopened in this order
// (the port, link_out, link_in, local_file) and destroyed in reverse at exit; a port still
// open then is put back as it was and closed.
extern posix_serial_port link_port;
extern fd_stream local_file;

}  // namespace vantrel

#endif
