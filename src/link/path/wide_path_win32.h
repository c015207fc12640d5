#ifndef VANTREL_LINK_PATH_WIDE_PATH_WIN32_H
#define VANTREL_LINK_PATH_WIDE_PATH_WIN32_H

#include <optional>
#include <string>

namespace vantrel {

// A path of the product (UTF-8) as the system's calls take it (UTF-16); none when PATH is no
// UTF-8.
std::optional<std::wstring> wide_path(const std::string& path);

// Text of the system (UTF-16) in the product's UTF-8; a unit that is no UTF-16 becomes
// U+FFFD.
std::string utf8_of(const std::wstring& text);

// PATH, a wide path, split at its last folder separator: the folder with its separator
// ("" for the current folder, "C:" for a drive's current folder) and the name in it.
struct path_parts {
  std::wstring folder;
  std::wstring name;
};
path_parts split_path(const std::wstring& path);

}  // namespace vantrel

#endif
