#include "link/transfer/fetch.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/console/console.h"
#include "link/line/link_streams.h"
#include "link/line/streams.h"
#include "link/path/local_path.h"
#include "link/store/destination.h"
#include "link/stream/channel_stream.h"
#include "link/transfer/exchange.h"
#include "link/transfer/local_side.h"
#include "link/transfer/protocol.h"
#include "link/transfer/run_context.h"
#include "link/transfer/text_destination.h"
#include "link/transfer/transfer_options.h"

namespace vantrel {
namespace {

std::string fetched(std::size_t received) { return byte_count(received) + " of the file"; }

std::string nul_warning(const std::string& path) {
  return shown(path) +
         " holds NUL bytes and is most likely not text; its line ends were converted "
         "as asked";
}

}  // namespace

std::unique_ptr<destination> fetch_branch(const std::string& source,
                                          const std::string& destination_path,
                                          const run_context& run) {
  console& display = run.display;
  require_name_fits(source);
  const std::string path = fetched_file_path(destination_path, source);
  display.say("Getting file " + source + " from the Portfolio. Saving it to " + path + ".");
  // A wait on the local file while the line is claimed is bounded as one on the line is.
  local_stream().set_timeout(link_in.timeout());
  auto dest = open_fetch_destination(path, run.options.no_clobber);
  if (!run.options.text) {
    fetch_over_link(source, *dest, run);
  } else {
    // The conversion sits between the line's blocks and the file.
    text_destination converted(*dest);
    fetch_over_link(source, converted, run);
    if (converted.saw_nul()) display.warn(nul_warning(path));
  }
  if (!dest->store_warning().empty()) display.warn(dest->store_warning());
  return dest;
}

void fetch_over_link(const std::string& name, destination& dest, const run_context& run) {
  fetch_over_line(serial_line{link_in, link_out, line_port()}, name, dest, run);
}

void fetch_over_line(const serial_line& line, const std::string& name, destination& dest,
                     const run_context& run) {
  console& display = run.display;
  begin_exchange(line, {fetch_command, name, std::nullopt, fetched(0)}, display);

  // A status line shows the bytes of a block as they come, and the waits between them.
  const bool live = display.shows_bytes();
  const redraw_while_waiting redraws(line, display);
  const auto block = std::make_unique<char[]>(max_block_size);
  std::size_t received = 0;
  for (;;) {
    std::uint8_t low = 0, high = 0;
    if (!line.in.get(low) || !line.in.get(high)) link_failed(line, fetched(received));
    const std::size_t length = decode_16(low, high);
    for (std::size_t at = 0; at < length;) {
      const std::size_t got = live ? line.in.read_available(block.get() + at, length - at)
                                   : line.in.read(block.get() + at, length - at);
      received += got;
      at += got;
      // A block that did not arrive whole ends the run; it is not worth storing.
      if (live ? got == 0 : at < length) link_failed(line, fetched(received));
      display.bytes_done(received);
    }
    // The block goes to the local side whole, as it came off the line.
    if (length > 0) dest.write(std::string_view(block.get(), length));
    display.block_done(received);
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
  dest.store(run.final);
  display.finish(received);
  // A name the Portfolio does not have, into a new or empty file: kept, but said.
  if (received == 0) {
    display.warn("the Portfolio sent an empty file for " + shown(name) + "; is the name right?");
  }
}

}  // namespace vantrel
