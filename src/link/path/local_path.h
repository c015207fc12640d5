#ifndef VANTREL_LINK_PATH_LOCAL_PATH_H
#define VANTREL_LINK_PATH_LOCAL_PATH_H

#include <string>

namespace vantrel {

// What the run asks of its local file's path before the file is opened.

// The number of this process's descriptor that PATH names ("-" names standard output, 1), or
// -1: the fetched file then goes through it, and the console keeps off it.
int standard_descriptor_named(const std::string& path);

// The standard streams that were closed when the run began, by their numbers (0 standard
// input, 1 standard output, 2 standard error). The run parks the null device on each, so
// that nothing else lands there; a path that names one names no file of the user's.
struct closed_descriptors {
  bool standard[3] = {false, false, false};
};

// Refuses PATH, the run's local file (the file to send when SOURCE, else the destination),
// with the set-up status when it names a standard stream in CLOSED: "-" (standard input
// for a source, standard output for a destination), /dev/stdin, /dev/fd/N, or any other
// name of this process's table of descriptors that the platform knows, directly or through
// links.
void refuse_closed_descriptor(const std::string& path, bool source,
                              const closed_descriptors& closed);

// The path that a fetch of the Portfolio's NAME into PATH stores its file at: PATH itself,
// or in a folder PATH, the file named after NAME's file part. Refuses a NAME with no such
// part, and a PATH that is a link planted by another user in a sticky, world-writable
// folder, before it is taken for a folder.
std::string fetched_file_path(const std::string& path, const std::string& name);

}  // namespace vantrel

#endif
