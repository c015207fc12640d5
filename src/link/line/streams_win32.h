#ifndef VANTREL_LINK_LINE_STREAMS_WIN32_H
#define VANTREL_LINK_LINE_STREAMS_WIN32_H

#include "link/line/serial_port_win32.h"
#include "link/line/streams.h"  // IWYU pragma: export

namespace vantrel {

// The process-wide port, owned by the driver: constructed unopened before link_out and
// link_in, and destroyed after them at exit; a port still open then is put back as it was and
// closed.
extern win32_serial_port link_port;

}  // namespace vantrel

#endif
