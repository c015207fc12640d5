#include "link/fetch.h"

#include <sys/stat.h>

#include <cstdint>
#include <iostream>

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/progress.h"
#include "link/request.h"
#include "link/streams.h"

namespace vantrel {
namespace {

[[noreturn]] void fetch_failed(std::size_t received) {
  link_failed(byte_count(received) + " of the file");
}

}  // namespace

void fetch_branch(const std::string& source, const std::string& destination_path,
                  interrupt_cleanup& cleanup) {
  require_name_fits(source);
  std::cout << "Getting file " << source << " from the Portfolio. Saving it to " << destination_path
            << ".\n";
  struct stat device {};
  fstat(link_in.fd(), &device);
  auto dest = open_destination(destination_path, device, local_file, cleanup);
  fetch_file(source, *dest);
}

void fetch_file(std::string name, destination& dest) {
  settle_line();
  send_request(fetch_command, name);
  link_out.flush();
  if (!link_out.good()) fetch_failed(0);
  link_in.answer_begins();

  std::size_t received = 0;
  for (;;) {
    std::uint8_t low = 0, high = 0;
    if (!link_in.get(low) || !link_in.get(high)) fetch_failed(received);
    const std::size_t length = low + 256u * high;
    const std::size_t got = dest.receive(link_in, length, received);
    received += got;
    if (got != length) fetch_failed(received);
    progress_mark();
    if (length == 0) break;
  }
  // A name the Portfolio does not have is answered with an empty file: that must not wipe
  // out a file with content.
  if (received == 0 && dest.holds_data()) {
    fail(dest.path(),
         "the Portfolio sent an empty file for " + shown(name) +
             "; the file is kept as it was (is the name right?)",
         exit_status::empty);
  }
  dest.store();
  progress_end();
}

}  // namespace vantrel
