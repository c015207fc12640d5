#include "link/fetch.h"

#include <sys/stat.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <new>

#include "link/failure.h"
#include "link/file_buffer.h"
#include "link/progress.h"
#include "link/request.h"
#include "link/streams.h"

namespace vantrel {
namespace {

constexpr std::size_t max_block = 0xFFFF;

[[noreturn]] void fetch_failed(std::size_t received) {
  link_failed(byte_count(received) + " of the file");
}

}  // namespace

void fetch_branch(const std::string& source, const std::string& destination_path) {
  require_name_fits(source);
  std::cout << "Getting file " << source << " from the Portfolio. Saving it to "
            << destination_path << ".\n";
  struct stat device {};
  fstat(link_in.fd(), &device);
  destination dest(destination_path, device, local_file);
  fetch_file(source, dest);
}

void fetch_file(std::string name, destination& dest) {
  settle_line();
  send_request(fetch_command, name);
  link_out.flush();
  if (!link_out.good()) fetch_failed(0);
  link_in.answer_begins();

  // A file that cannot stream to its destination is gathered here.
  file_buffer memory;
  std::unique_ptr<char[]> block(dest.streams() ? new char[max_block] : nullptr);
  std::size_t received = 0;
  for (;;) {
    std::uint8_t low = 0, high = 0;
    if (!link_in.get(low) || !link_in.get(high)) fetch_failed(received);
    const std::size_t length = low + 256u * high;
    std::size_t got = 0;
    if (block) {
      got = link_in.read(block.get(), length);
      received += got;
      if (got == length) dest.write(std::string_view(block.get(), got), received);
    } else {
      try {
        got = memory.append(link_in, length);
      } catch (const std::bad_alloc&) {
        dest.cannot_store("out of memory", memory.size());
      }
      received = memory.size();
    }
    if (got != length) fetch_failed(received);
    progress_mark();
    if (length == 0) break;
  }
  dest.store(memory);
  progress_end();
}

}  // namespace vantrel
