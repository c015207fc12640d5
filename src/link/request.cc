#include "link/request.h"

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/streams.h"

namespace vantrel {

void require_name_fits(const std::string& name) {
  if (name.empty()) {
    throw failure{shown(name), "empty name; give the file's name on the Portfolio",
                  exit_status::setup};
  }
  if (name.size() > max_name_length) {
    throw failure{name, "name longer than 255 bytes", exit_status::setup};
  }
}

void send_request(std::uint8_t command, const std::string& name) {
  link_out.put(command);
  link_out.put(static_cast<std::uint8_t>(name.size() & 0xFF));
  link_out.write(name);
}

}  // namespace vantrel
