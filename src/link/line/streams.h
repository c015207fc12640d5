#ifndef VANTREL_LINK_LINE_STREAMS_H
#define VANTREL_LINK_LINE_STREAMS_H

#include "link/line/link.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// The process-wide streams, owned by the driver: constructed unopened in this order and
// destroyed in reverse at exit; a stream still open then is closed, which puts the line back
// as it was.
extern link_writer link_out;
extern link_reader link_in;
extern fd_stream local_file;

}  // namespace vantrel

#endif
