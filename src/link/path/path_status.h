#ifndef VANTREL_LINK_PATH_PATH_STATUS_H
#define VANTREL_LINK_PATH_PATH_STATUS_H

#include <string>

namespace vantrel {

// What a local path names once its links are followed, as the system tells it. A path that
// cannot be looked at names nothing here.

// True when something is there.
bool path_exists(const std::string& path);

// True when PATH is a folder.
bool path_is_folder(const std::string& path);

// True when PATH could be a serial port by what it is: a character device that is no
// memory device (as /dev/null is) and lies outside the file system of processes.
bool path_could_be_port(const std::string& path);

}  // namespace vantrel

#endif
