/*
 * Reduces a name from the line to a bare file name and finds the folder entry it means by
 * comparing upper-cased copies.
 */
#include "sim/names.h"

#include <cstddef>

namespace vantrel::sim {

std::optional<std::string> drive_file_name(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/:");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // "C:\DOS\A.TXT" leaves "A.TXT"; a name ending in a separator leaves nothing and is refused.
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(last);
}

std::string dos_stored_name(std::string_view name) {
  std::string stored(name);
  for (char& c : stored) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return stored;
}

std::optional<std::string> matching_entry(const std::vector<std::string>& entries,
                                          std::string_view file) {
  const std::string wanted = dos_stored_name(file);
  std::optional<std::string> found;
  for (const auto& entry : entries) {
    // Entries come in no set order, so the smallest match is kept: "A.TXT" beats "a.txt".
    if (dos_stored_name(entry) == wanted && (!found || entry < *found)) found = entry;
  }
  return found;
}

}  // namespace vantrel::sim
