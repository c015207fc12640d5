#include "link/failure.h"

#include <cstring>

namespace vantrel {

std::string os_error(int error) { return std::strerror(error); }

std::string byte_count(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace vantrel
