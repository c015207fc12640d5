#include "link/transfer/send.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/console/console.h"
#include "link/line/link_streams.h"
#include "link/line/streams.h"
#include "link/signal/signal_hold.h"
#include "link/stream/channel_stream.h"
#include "link/transfer/exchange.h"
#include "link/transfer/local_side.h"
#include "link/transfer/protocol.h"
#include "link/transfer/run_context.h"
#include "link/transfer/text_filter.h"
#include "link/transfer/transfer_options.h"

namespace vantrel {
namespace {

[[noreturn]] void cannot_read(std::string reason) {
  refuse(local_stream().path(), std::move(reason));
}

// The refusal of a file to send that is larger than the protocol's size can say. With TEXT it
// names the file's size where the file system tells it, as the refusal of a file that only
// its conversion makes too large does; the converted size is not worked out past the limit.
[[noreturn]] void too_large(bool text) {
  const std::string rule = "larger than 65535 bytes, too large to send";
  const std::optional<std::uintmax_t> size = text ? local_file_size() : std::nullopt;
  if (size && *size > max_file_size) {
    cannot_read(byte_count(static_cast<std::size_t>(*size)) + ": " + rule);
  }
  cannot_read(rule);
}

// The file to send, read whole; TEXT tells that its line ends are to be converted.
std::string read_source(bool text) {
  std::string file;
  try {
    // One byte more than fits tells a file that is too large.
    file = local_stream().read_all(max_file_size + 1);
  } catch (const std::bad_alloc&) {
    cannot_read("out of memory");
  }
  if (local_stream().timed_out()) cannot_read(local_writer_gone_quiet());
  if (local_stream().fail()) cannot_read(os_error(local_stream().error()));
  if (file.size() > max_file_size) too_large(text);
  return file;
}

std::string sent_so_far(std::size_t sent, std::size_t size) {
  return std::to_string(sent) + " of " + byte_count(size) + " sent";
}

// Reads until a ready byte; every other byte is discarded. Only the ready byte counts as an
// answer: the whole wait gets one time-out.
void wait_for_ready(const serial_line& line, std::size_t sent, std::size_t size) {
  line.in.fix_deadline();
  std::uint8_t byte = 0;
  do {
    if (!line.in.get(byte)) link_failed(line, sent_so_far(sent, size));
  } while (byte != ready_byte);
  line.in.release_deadline();
}

// As send_over_link(), FILE's line ends converted to DOS ones first: the size on the line is the
// converted one, and a file that conversion makes too large is refused.
void send_text(const std::string& name, const std::string& file, const run_context& run) {
  const std::size_t size = dos_text_size(file);
  if (size > max_file_size) {
    cannot_read(byte_count(file.size()) + ", " + std::to_string(size) +
                " with DOS line ends: larger than 65535 bytes, too large to send");
  }
  if (holds_nul(file)) {
    run.display.warn(shown(local_stream().path()) +
                     " holds NUL bytes and is most likely not text; its line ends are converted "
                     "as asked");
  }
  const std::string converted = unix_to_dos_text(file);
  send_over_link(name, converted, run);
}

}  // namespace

std::optional<std::string> read_piped_source(const std::string& source, const std::string& device) {
  if (!read_at_writers_pace(source)) return std::nullopt;
  // No time-out: the line is not claimed yet, and the writer takes as long as it takes.
  local_stream().set_timeout(std::chrono::milliseconds{0});
  open_source_apart_from(source, device);
  std::string file = read_source(false);
  local_stream().close();
  return file;
}

void send_branch(const std::string& source, const std::string& destination, const run_context& run,
                 const std::optional<std::string>& piped) {
  require_name_fits(destination);
  run.display.say("Sending file " + source + " to the Portfolio. Saving it to " + destination +
                  ".");
  std::string file;
  if (piped) {
    file = *piped;
  } else {
    // A wait on the local file while the line is claimed is bounded as one on the line is.
    local_stream().set_timeout(link_in.timeout());
    open_source_apart_from_line(source);
    file = read_source(run.options.text);
    local_stream().close();
  }
  if (run.options.text) {
    send_text(destination, file, run);
  } else {
    send_over_link(destination, file, run);
  }
}

void send_over_link(const std::string& name, std::string_view file, const run_context& run) {
  send_over_line(serial_line{link_in, link_out, line_port()}, name, file, run);
}

void send_over_line(const serial_line& line, const std::string& name, std::string_view file,
                    const run_context& run) {
  console& display = run.display;
  const std::size_t size = file.size();
  begin_exchange(line, {send_command, name, size, sent_so_far(0, size)}, display);
  const redraw_while_waiting redraws(line, display);

  std::size_t last_block = 0;
  for (std::size_t sent = 0; sent < size;) {
    wait_for_ready(line, sent, size);
    last_block = std::min(send_block_size, size - sent);
    line.out.put(block_marker);
    line.out.write(file.substr(sent, last_block));
    line.out.flush();
    if (!line.out.good()) link_failed(line, sent_so_far(sent, size));
    sent += last_block;
    display.block_done(sent);
  }
  // The file is sent once its last block has left the line, not when the driver took it.
  wait_until_sent(line, sent_so_far(size - last_block, size), display);
  run.final.begin();
  display.finish(size);
}

}  // namespace vantrel
