#ifndef VANTREL_LINK_BASE_FILE_PART_H
#define VANTREL_LINK_BASE_FILE_PART_H

#include <cstddef>
#include <string_view>

namespace vantrel {

// A Portfolio name's last part, after its last '\\', '/' or ':': the file's own name, as the
// Portfolio and a folder destination take it.
inline std::string_view file_part(std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

}  // namespace vantrel

#endif
