#ifndef VANTREL_LINK_STORE_LOCAL_OPEN_POSIX_H
#define VANTREL_LINK_STORE_LOCAL_OPEN_POSIX_H

#include <sys/stat.h>  // IWYU pragma: keep (else "struct stat" declares vantrel::stat)

#include <string>
#include <string_view>

#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// Opens of the local file to write, neither of which waits in the open itself while the line
// is claimed.

// Opens NAME in the opened FOLDER for writing; a failure names OBJECT. NAME is no link to
// follow (one there now is refused), unless it is a magic link of the process file system
// (FOLLOW). A FIFO that no program reads yet is not waited for: -1, to be opened with
// open_fifo_once_read() after the line is given back. A FIFO's descriptor stays
// non-blocking, so that its writes wait as its stream's time-out allows; any other file's
// blocks as usual. Refuses what cannot be opened.
int open_for_writing(int folder, const std::string& name, bool follow, std::string_view object);

// Opens NAME in FOLDER for writing, the FIFO found as FOUND (FOLLOW as above), waiting in the
// open for its reader as long as it takes, as a shell's redirection does; the descriptor
// blocks. -1 and the REASON when it cannot be opened or is no longer that FIFO.
int open_fifo_once_read(int folder, const std::string& name, bool follow, const struct stat& found,
                        std::string& reason);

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
