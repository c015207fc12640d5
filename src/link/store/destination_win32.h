#ifndef VANTREL_LINK_STORE_DESTINATION_WIN32_H
#define VANTREL_LINK_STORE_DESTINATION_WIN32_H

#include <memory>
#include <string>

#include "link/path/file_identity.h"
#include "link/store/destination.h"

namespace vantrel {

// The destination of a fetch on Windows, PATH (UTF-8; "-" for standard output), refused
// with the set-up status when it cannot take the file or is the serial device DEVICE. A
// regular file with one name is received into a new file beside it, ".vantrel-PID-XXXXXX",
// made for this run alone and marked for deletion at its close until the store, which
// clears the mark and renames it over the old file in one step (MoveFileExW): the old file
// stays whole on any failure, and no ending before the store leaves the new one behind. A
// file with several names, or in a folder that takes no new file, is overwritten at the
// store; standard output and a device (NUL, a COM port, the console) take the bytes as they
// are, with no line ends changed, at the store when it is a file and once the line is given
// back when it is not. With KEEP_EXISTING, a file that is there is refused as
// refuse_existing_file() does, and the new one takes its name only while that stays free.
std::unique_ptr<destination> open_destination(const std::string& path, const file_identity& device,
                                              bool keep_existing = false);

}  // namespace vantrel

#endif
