/*
 * Cuts a name at its last separator: "C:\DOC\A.TXT" gives "A.TXT", while "C:\" leaves nothing
 * after the cut and is refused.
 */
#include "sim/names.h"

#include <cstddef>

namespace vantrel::sim {

std::optional<std::string> drive_file_name(std::string_view name) {
  std::size_t cut = name.find_last_of("\\/:");
  std::string_view last = cut == std::string_view::npos ? name : name.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." || last.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(last);
}

}  // namespace vantrel::sim
