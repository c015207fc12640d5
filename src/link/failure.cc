/*
 * Builds the wording of messages: an empty object shows as '', a count of 1 as "1 byte", 0 as "0
 * bytes".
 */
#include "link/failure.h"

#include <cstring>

namespace vantrel {

std::string shown(std::string_view object) {
  return object.empty() ? std::string("''") : std::string(object);
}

std::string os_error(int error) { return std::strerror(error); }

std::string byte_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace vantrel
