#ifndef VANTREL_CLI_STREAMS_H
#define VANTREL_CLI_STREAMS_H

#include "link/fd_stream.h"
#include "link/link.h"

namespace vantrel {

// The process-wide streams, constructed unopened in this order and destroyed in reverse at
// exit; a stream still open then is closed, which puts the line back as it was.
extern link_writer link_out;
extern link_reader link_in;
extern fd_stream local_file;

}  // namespace vantrel

#endif
