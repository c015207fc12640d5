#ifndef VANTREL_CLI_PROCESS_H
#define VANTREL_CLI_PROCESS_H

#include <optional>
#include <string>
#include <system_error>

namespace vantrel {

struct closed_descriptors;

// The run's three standard streams, and none of them.
enum class standard_stream { none, input, output, error };

// A standard stream found closed would be taken by the device, and console text would then
// go on the line: parks the null device on each that is closed, and tells which were.
closed_descriptors keep_standard_descriptors();

// True when CLOSED tells that STREAM, one of the three, was found closed at the start.
bool found_closed(const closed_descriptors& closed, standard_stream stream);

// The standard stream that PATH, a fetch's destination, names ("-" names standard output):
// the fetched file then goes through it, and the console keeps off it.
standard_stream standard_stream_named(const std::string& path);

// True when standard output and standard error are the same open file, as after ">f 2>&1".
bool standard_streams_shared();

// Some file systems report a failed write only when the file is closed (NFS): closes a copy
// of standard output, leaving standard output itself open for what the exit flushes. The
// error of that close; none when it went well, or when no copy could be made.
std::optional<std::error_code> close_copy_of_standard_output();

}  // namespace vantrel

#endif
