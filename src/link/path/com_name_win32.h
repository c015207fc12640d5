#ifndef VANTREL_LINK_PATH_COM_NAME_WIN32_H
#define VANTREL_LINK_PATH_COM_NAME_WIN32_H

#include <optional>
#include <string_view>

#include "link/path/file_identity.h"

namespace vantrel {

// The number of the COM port that PATH names, "COMn" in any case or "\\.\COMn" (n from 1 on,
// no leading zero); none for another path.
std::optional<unsigned long> com_port_number(std::string_view path);

// The identity of the COM port that PATH names, by its number alone, without opening it: a
// character device that stands for the port's number. All zero for another path.
file_identity com_port_identity(std::string_view path);

}  // namespace vantrel

#endif
