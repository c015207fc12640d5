#include "link/transfer/send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/line/link.h"
#include "link/line/streams.h"
#include "link/path/local_target.h"
#include "link/store/local_open.h"
#include "link/stream/fd_stream_posix.h"
#include "link/transfer/exchange.h"
#include "link/transfer/protocol.h"
#include "link/transfer/text_filter.h"

namespace vantrel {
namespace {

[[noreturn]] void cannot_read(std::string reason) { refuse(local_file.path(), std::move(reason)); }

// The refusal of a file to send that is larger than the protocol's size can say. With TEXT it
// names the file's size where the file system tells it, as the refusal of a file that only
// its conversion makes too large does; the converted size is not worked out past the limit.
[[noreturn]] void too_large(bool text) {
  const std::string rule = "larger than 65535 bytes, too large to send";
  struct stat info {};
  if (text && fstat(local_file.fd(), &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::uintmax_t>(info.st_size) > max_file_size) {
    cannot_read(byte_count(static_cast<std::size_t>(info.st_size)) + ": " + rule);
  }
  cannot_read(rule);
}

// The file to send, read whole; TEXT tells that its line ends are to be converted.
std::string read_source(bool text) {
  std::string file;
  try {
    // One byte more than fits tells a file that is too large.
    file = local_file.read_all(max_file_size + 1);
  } catch (const std::bad_alloc&) {
    cannot_read("out of memory");
  }
  if (local_file.timed_out()) cannot_read(writer_gone_quiet(local_file));
  if (local_file.fail()) cannot_read(os_error(local_file.error()));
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

// As send_file(), FILE's line ends converted to DOS ones first: the size on the line is the
// converted one, and a file that conversion makes too large is refused.
void send_text(const std::string& name, const std::string& file, console& display,
               outcome_hold& final) {
  const std::size_t size = dos_text_size(file);
  if (size > max_file_size) {
    cannot_read(byte_count(file.size()) + ", " + std::to_string(size) +
                " with DOS line ends: larger than 65535 bytes, too large to send");
  }
  if (holds_nul(file)) {
    display.warn(shown(local_file.path()) +
                 " holds NUL bytes and is most likely not text; its line ends are converted "
                 "as asked");
  }
  const std::string converted = unix_to_dos_text(file);
  send_file(serial_line{link_in, link_out, link_port}, name, converted, display, final);
}

// True when the file described by INFO is read at its writer's pace: a pipe, a FIFO, a
// socket, a terminal or another device.
bool read_at_writers_pace(const struct stat& info) {
  return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISCHR(info.st_mode);
}

// The descriptor of the run's own that SOURCE names and that cannot be opened anew, a
// socket: -1 when it names none.
int own_socket_named(const std::string& source) {
  const int fd = own_descriptor_named(source);
  struct stat info {};
  return fd >= 0 && fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode) ? fd : -1;
}

// Opens SOURCE on local_file: "-" and a socket of the run's own are read through a copy of
// its descriptor.
void open_source(const std::string& source) {
  const int own = source == "-" ? STDIN_FILENO : own_socket_named(source);
  if (own >= 0) {
    const int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) cannot_read(os_error(errno));
    local_file.adopt(fd, source);
  } else {
    open_for_reading(local_file, source);
  }
  if (!local_file.good()) cannot_read(os_error(local_file.error()));
}

// Refuses the open local_file when it is the serial device DEVICE, whose status is INFO.
void refuse_the_device(const struct stat& device) {
  struct stat file {};
  if (fstat(local_file.fd(), &file) == 0) refuse_the_device_itself(local_file.path(), file, device);
}

}  // namespace

std::optional<std::string> read_piped_source(const std::string& source, const std::string& device) {
  struct stat info {};
  const bool found =
      source == "-" ? fstat(STDIN_FILENO, &info) == 0 : ::stat(source.c_str(), &info) == 0;
  if (!found || !read_at_writers_pace(info)) return std::nullopt;
  struct stat line {};
  const bool line_known = ::stat(device.c_str(), &line) == 0;
  // No time-out: the line is not claimed yet, and the writer takes as long as it takes.
  local_file.set_timeout(std::chrono::milliseconds{0});
  open_source(source);
  if (line_known) refuse_the_device(line);
  std::string file = read_source(false);
  local_file.close();
  return file;
}

void send_branch(const std::string& source, const std::string& destination,
                 const transfer_options& options, console& display, outcome_hold& final,
                 const std::optional<std::string>& piped) {
  require_name_fits(destination);
  display.say("Sending file " + source + " to the Portfolio. Saving it to " + destination + ".");
  std::string file;
  if (piped) {
    file = *piped;
  } else {
    // A wait on the local file while the line is claimed is bounded as one on the line is.
    local_file.set_timeout(link_in.timeout());
    open_source(source);
    struct stat device {};
    if (fstat(link_port.input_fd(), &device) == 0) refuse_the_device(device);
    file = read_source(options.text);
    local_file.close();
  }
  if (options.text) {
    send_text(destination, file, display, final);
  } else {
    send_file(serial_line{link_in, link_out, link_port}, destination, file, display, final);
  }
}

void send_file(const serial_line& line, const std::string& name, std::string_view file,
               console& display, outcome_hold& final) {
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
  final.begin();
  display.finish(size);
}

}  // namespace vantrel
