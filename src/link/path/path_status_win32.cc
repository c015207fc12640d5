#include <windows.h>

#include <optional>
#include <string>

#include "link/path/com_name_win32.h"
#include "link/path/path_status.h"
#include "link/path/wide_path_win32.h"

namespace vantrel {
namespace {

// PATH's attributes; none when it cannot be looked at.
std::optional<DWORD> attributes_of(const std::string& path) {
  const std::optional<std::wstring> wide = wide_path(path);
  if (!wide || wide->empty()) return std::nullopt;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return attributes;
}

}  // namespace

bool path_exists(const std::string& path) { return attributes_of(path).has_value(); }

bool path_is_folder(const std::string& path) {
  const std::optional<DWORD> attributes = attributes_of(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A COM port is one by its name: looking at it further would open it, which a port in use
// refuses.
bool path_could_be_port(const std::string& path) { return com_port_number(path).has_value(); }

}  // namespace vantrel
