#ifndef VANTREL_LINK_PATH_FILE_IDENTITY_WIN32_H
#define VANTREL_LINK_PATH_FILE_IDENTITY_WIN32_H

#include <windows.h>

#include <string>
#include <string_view>

#include "link/path/file_identity.h"

namespace vantrel {

// The identity of the file open on HANDLE: its volume's serial number and its index there
// (GetFileInformationByHandle). A device (a COM port, the console, NUL) and a pipe have
// none that the system tells: all zero.
file_identity identity_of(HANDLE handle);

// The identity of the file at PATH (UTF-8), opened for no access, without following a final
// reparse point; all zero when it cannot be opened or has none.
file_identity identity_of_path(const std::string& path);

// True when the system told IDENTITY: an identity of all zero compares with nothing.
bool is_known(const file_identity& identity);

// refuse_the_device_itself() where both identities are known; an unknown one is not compared.
void refuse_if_the_device(std::string_view object, const file_identity& file,
                          const file_identity& device);

}  // namespace vantrel

#endif
