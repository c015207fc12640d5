#ifndef VANTREL_LINK_STORE_DESTINATION_POSIX_H
#define VANTREL_LINK_STORE_DESTINATION_POSIX_H

#include <memory>
#include <string>

#include "link/path/file_identity.h"
#include "link/store/destination.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// Checks that PATH can take the file, refusing it (a failure with the set-up status) when it
// cannot or when it is the serial device DEVICE itself, and chooses how the file is stored:
// a regular file is received into a new file beside it that then replaces it whole, with
// the old one's owner, group and permissions; a file with several links or an access
// control list, one whose owner or group a new file could not have, one in a folder that
// takes no new file, and a regular file that is a descriptor of the run's own are
// overwritten once the whole file has arrived in memory. Anything that is not a regular file
// (a pipe, a FIFO, a socket, a terminal, /dev/stdout on one of them) takes the file as its
// reader does: what it takes at once while the line is claimed, the rest once it is given
// back; a FIFO that no program has opened for reading yet, all of it then, once one has.
// FILE becomes the stream on the file that is written. A named new file is registered for
// removal should a signal end the run. With KEEP_EXISTING, a file that is there is refused as
// refuse_existing_file() does, and the new one takes its name only while that stays free.
std::unique_ptr<destination> open_destination(const std::string& path, const file_identity& device,
                                              fd_stream& file, bool keep_existing = false);

}  // namespace vantrel

#endif
