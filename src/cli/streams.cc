#include "link/line/streams.h"

namespace vantrel {

link_writer link_out;
link_reader link_in;
fd_stream local_file;

}  // namespace vantrel
