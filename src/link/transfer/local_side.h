#ifndef VANTREL_LINK_TRANSFER_LOCAL_SIDE_H
#define VANTREL_LINK_TRANSFER_LOCAL_SIDE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/store/destination.h"
#include "link/stream/channel_stream.h"

namespace vantrel {

// The local file of a transfer where the system is asked of it: its kind, its opening on
// local_file, and the check that it is not the serial device itself.

// The process-wide local file of a transfer, as a stream: a send reads its source from it, a
// fetch's destination is opened on it.
channel_stream& local_stream();

// The reason of the local file, a FIFO, pipe or socket, whose writer gave nothing for its
// time-out.
std::string local_writer_gone_quiet();

// True when SOURCE ("-": standard input) is read at its writer's pace: a pipe, a FIFO, a
// socket, a terminal or another device.
bool read_at_writers_pace(const std::string& source);

// Opens SOURCE, a send's file, on local_file ("-" and a socket of the run's own are read
// through a copy of their descriptor), and refuses it with the set-up status when it is the
// serial DEVICE itself, as DEVICE was found before the open (a DEVICE that cannot be found
// is not compared).
void open_source_apart_from(const std::string& source, const std::string& device);

// The same once the line is open on link_in: SOURCE is compared with the line.
void open_source_apart_from_line(const std::string& source);

// The size of the open local_file where it is a regular file; none for another file.
std::optional<std::uintmax_t> local_file_size();

// The destination of a fetch, PATH, opened on local_file as open_destination() does, the
// serial device being the one that link_in is open on; with KEEP_EXISTING, a file that is
// there is kept.
std::unique_ptr<destination> open_fetch_destination(const std::string& path, bool keep_existing);

}  // namespace vantrel

#endif
