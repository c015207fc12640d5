/*
 * Defines the shared streams; the port comes first, so it is destroyed last.
 */
#include "link/line/streams.h"

namespace vantrel {

posix_serial_port link_port;
link_writer link_out;
link_reader link_in;
fd_stream local_file;

}  // namespace vantrel
