#include "link/send.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <string_view>

#include "cli/exit_status.h"
#include "cli/fatal.h"
#include "cli/streams.h"
#include "link/progress.h"
#include "link/request.h"

namespace vantrel {
namespace {

constexpr std::size_t max_file_size = 0xFFFF;  // what the size header can say
constexpr std::size_t block_size = 256;
constexpr std::uint8_t ready_byte = 0x20;
constexpr std::uint8_t block_marker = 0x30;  // "0"

[[noreturn]] void cannot_read(std::string_view reason) {
  fatal(local_file.path(), reason, exit_status::setup);
}

std::string read_source() {
  std::string file;
  try {
    // One byte more than fits tells a file that is too large.
    file = local_file.read_all(max_file_size + 1);
  } catch (const std::bad_alloc&) {
    cannot_read("out of memory");
  }
  if (local_file.fail()) cannot_read(os_error(local_file.error()));
  if (file.size() > max_file_size) cannot_read("larger than 65535 bytes, too large to send");
  return file;
}

std::string sent_so_far(std::size_t sent, std::size_t size) {
  return std::to_string(sent) + " of " + std::to_string(size) + " bytes sent";
}

// Reads until a ready byte; every other byte is discarded.
void wait_for_ready(std::size_t sent, std::size_t size) {
  std::uint8_t byte = 0;
  do {
    if (!link_in.get(byte)) link_failed(sent_so_far(sent, size));
  } while (byte != ready_byte);
}

}  // namespace

void send_branch(const std::string& source, const std::string& destination) {
  require_name_fits(destination);
  std::cout << "Sending file " << source << " to the Portfolio. Saving it to " << destination
            << ".\n";
  local_file.open(source, O_RDONLY | O_CLOEXEC);
  if (!local_file.good()) cannot_read(os_error(local_file.error()));
  send_file(destination);
  local_file.close();
}

void send_file(std::string name) {
  const std::string file = read_source();
  const std::size_t size = file.size();

  send_request(send_command, name);
  link_out.put(static_cast<std::uint8_t>(size & 0xFF));
  link_out.put(static_cast<std::uint8_t>(size >> 8));
  link_out.flush();
  if (!link_out.good()) link_failed(sent_so_far(0, size));

  for (std::size_t sent = 0; sent < size;) {
    wait_for_ready(sent, size);
    progress_mark();
    std::size_t n = std::min(block_size, size - sent);
    link_out.put(block_marker);
    link_out.write(std::string_view(file).substr(sent, n));
    link_out.flush();
    if (!link_out.good()) link_failed(sent_so_far(sent, size));
    sent += n;
  }
  progress_end();
}

}  // namespace vantrel
