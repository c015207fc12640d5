#ifndef VANTREL_LINK_STORE_LOCAL_OPEN_H
#define VANTREL_LINK_STORE_LOCAL_OPEN_H

#include <string>

#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// Opens PATH for reading as FILE, whose time-out bounds every wait. A FIFO is opened without
// waiting and stays non-blocking; the open then waits for its first writer's bytes, or its
// end, and refuses it when neither has come in the time-out, so that a FIFO with no writer
// is never read as an empty file. A link planted by another user in a sticky, world-writable
// folder is refused (resolve_source). Refuses what cannot be opened.
void open_for_reading(fd_stream& file, const std::string& path);

// The reason of FILE, a FIFO, pipe or socket, whose writer gave nothing for its time-out.
std::string writer_gone_quiet(const fd_stream& file);

}  // namespace vantrel

#endif
