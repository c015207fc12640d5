#include <windows.h>

#include <cctype>
#include <optional>
#include <string>
#include <string_view>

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

// True when NAME starts with WORD, in any case.
bool starts_with_word(std::string_view name, std::string_view word) {
  if (name.size() < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != word[i]) return false;
  }
  return true;
}

// True when PATH names a COM port: "COMn", in any case, or "\\.\COMn".
bool is_com_name(std::string_view path) {
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) path.remove_prefix(4);
  if (!starts_with_word(path, "COM") || path.size() == 3) return false;
  for (const char c : path.substr(3)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return path[3] != '0';
}

}  // namespace

bool path_exists(const std::string& path) { return attributes_of(path).has_value(); }

bool path_is_folder(const std::string& path) {
  const std::optional<DWORD> attributes = attributes_of(path);
  return attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A COM port is one by its name: looking at it further would open it, which a port in use
// refuses.
bool path_could_be_port(const std::string& path) { return is_com_name(path); }

}  // namespace vantrel
