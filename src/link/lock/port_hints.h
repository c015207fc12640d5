#ifndef VANTREL_LINK_LOCK_PORT_HINTS_H
#define VANTREL_LINK_LOCK_PORT_HINTS_H

#include <string>

namespace vantrel {

// The reasons a port is refused at its open, with what the user can do about it.

// The port DEVICE is another program's: by its claim, its lock or its lock file. The holder
// is named where the platform shows it.
std::string in_use(const std::string& device);

// The port DEVICE is claimed for exclusive use, but no program holds its lock file or any
// lock on it (a flock(), a record lock): a claim that a run killed on it left, which lasts
// while other programs keep the port open. Names them, says that the claim ends when they
// close it, and how root clears it.
std::string unheld_claim(const std::string& device);

// The port DEVICE refused its open as claimed for exclusive use: unheld_claim() where the
// platform shows that no program holds a lock on it (its lock file was checked before), else
// in_use().
std::string claimed(const std::string& device);

// The system's text for a failed open of DEVICE with ERROR, and a hint: the list of ports for
// one that does not exist, the group to join or the permissions to check for one the user
// may not open.
std::string open_failed(const std::string& device, int error);

}  // namespace vantrel

#endif
