#include "link/lock/port_hints_win32.h"

#include <windows.h>

#include <optional>
#include <string>
#include <system_error>

#include "link/base/message.h"
#include "link/lock/port_hints.h"
#include "link/lock/port_mutex_win32.h"

namespace vantrel {

// Windows does not tell which program has a port open; a vantrel run that holds it names
// itself.
std::string in_use(const std::string& device) {
  if (const std::optional<std::uint32_t> holder = port_holder(device)) {
    return "in use by vantrel (process " + std::to_string(*holder) + ")";
  }
  return "in use by another program";
}

// A port that cannot be claimed apart from another program's open is the other's.
std::string claimed(const std::string& device) { return in_use(device); }

// Windows' text for a failed open of DEVICE with ERROR, one of its own, and what to do about it.
std::string open_failed(const std::string& /*device*/, int error) {
  const std::string reason = os_error(std::error_code(error, std::system_category()));
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return reason + std::string(no_such_port_hint);
  }
  return reason;
}

}  // namespace vantrel
