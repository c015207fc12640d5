#include "link/fetch.h"

#include <fcntl.h>

#include <cstdint>
#include <iostream>
#include <new>

#include "cli/exit_status.h"
#include "cli/fatal.h"
#include "cli/streams.h"
#include "link/file_buffer.h"
#include "link/progress.h"
#include "link/request.h"

namespace vantrel {
namespace {

[[noreturn]] void cannot_store(const std::string& reason) {
  fatal(local_file.path(), reason, exit_status::store);
}

[[noreturn]] void fetch_failed(const file_buffer& file) {
  link_failed(std::to_string(file.size()) + " bytes of the file");
}

// Reads blocks up to the end block, one progress mark each.
void receive_blocks(file_buffer& file) {
  for (;;) {
    std::uint8_t low = 0, high = 0;
    if (!link_in.get(low) || !link_in.get(high)) fetch_failed(file);
    std::size_t length = low + 256u * high;
    if (file.append(link_in, length) != length) fetch_failed(file);
    progress_mark();
    if (length == 0) return;
  }
}

}  // namespace

void fetch_branch(const std::string& source, const std::string& destination) {
  require_name_fits(source);
  std::cout << "Getting file " << source << " from the Portfolio. Saving it to " << destination
            << ".\n";
  local_file.open(destination, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (!local_file.good()) fatal(destination, os_error(local_file.error()), exit_status::setup);
  fetch_file(source);
  local_file.close();
  if (local_file.fail()) cannot_store(os_error(local_file.error()));
}

void fetch_file(std::string name) {
  file_buffer file;
  send_request(fetch_command, name);
  link_out.flush();
  if (!link_out.good()) fetch_failed(file);

  try {
    receive_blocks(file);
  } catch (const std::bad_alloc&) {
    cannot_store("out of memory after " + std::to_string(file.size()) + " bytes of the file");
  }

  file.write_to(local_file);
  if (!local_file.good()) cannot_store(os_error(local_file.error()));
  progress_end();
}

}  // namespace vantrel
