/*
 * Vets names for files on the Portfolio and writes the header that opens a request.
 */
#include "link/request.h"

#include <cctype>

#include "link/failure.h"
#include "link/streams.h"

namespace vantrel {

bool looks_like_lost_backslash(const std::string& name) {
  return name.size() > 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
         name[2] != '\\' && name[2] != '/';
}

void require_name_fits(const std::string& name) {
  if (name.empty()) {
    refuse(name, "empty name; give the file's name on the Portfolio");
  }
  if (name.size() > max_name_length) {
    refuse(name, "name longer than 255 bytes");
  }
}

void send_request(std::uint8_t command, const std::string& name) {
  link_out.put(command);
  // A longer name would have its length cut to the low byte, 256 giving 0, so require_name_fits()
  // has to come first.
  link_out.put(static_cast<std::uint8_t>(name.size() & 0xFF));
  link_out.write(name);
}

}  // namespace vantrel
