#include "link/fetch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "link/exit_status.h"
#include "link/failure.h"
#include "link/local_target.h"
#include "link/request.h"
#include "link/streams.h"

namespace vantrel {
namespace {

[[noreturn]] void fetch_failed(std::size_t received) {
  link_failed(byte_count(received) + " of the file");
}

}  // namespace

void fetch_branch(const std::string& source, const std::string& destination_path,
                  interrupt_cleanup& cleanup, console& display) {
  require_name_fits(source);
  const std::string path = file_for(destination_path, source);
  display.say("Getting file " + source + " from the Portfolio. Saving it to " + path + ".");
  struct stat device {};
  fstat(link_in.fd(), &device);
  // A wait on the local file is bounded as one on the line is.
  local_file.set_timeout(link_in.timeout());
  auto dest = open_destination(path, device, local_file, cleanup);
  fetch_file(source, *dest, cleanup, display);
}

void fetch_file(std::string name, destination& dest, interrupt_cleanup& cleanup, console& display) {
  settle_line();
  send_request(fetch_command, name);
  // Marked before it goes: a signal as the request leaves must tell of the Portfolio too.
  cleanup.request_sent();
  link_out.flush();
  if (!link_out.good()) fetch_failed(0);
  link_in.answer_begins();
  display.begin(std::nullopt);

  // A status line shows the bytes of a long block as they come.
  const std::size_t piece = display.shows_bytes() ? 1024 : 0xFFFF;
  std::size_t received = 0;
  for (;;) {
    std::uint8_t low = 0, high = 0;
    if (!link_in.get(low) || !link_in.get(high)) fetch_failed(received);
    std::size_t left = low + 256u * high;
    const bool end = left == 0;
    while (left > 0) {
      const std::size_t want = std::min(left, piece);
      const std::size_t got = dest.receive(link_in, want, received);
      received += got;
      if (got != want) fetch_failed(received);
      left -= got;
      display.bytes_done(received);
    }
    display.block_done(received);
    if (end) break;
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
  display.finish(received);
}

}  // namespace vantrel
