/*
 * Gathers stream data in memory in fixed-size chunks, so that growth moves no received bytes.
 */
#include "link/file_buffer.h"

#include <algorithm>
#include <string_view>

namespace vantrel {

std::size_t file_buffer::append(in_stream& in, std::size_t count) {
  std::size_t added = 0;
  while (added < count) {
    std::size_t used = size_ % chunk_size;
    // After a read that gave nothing, used is 0 again but the chunk made for it is still there and
    // is reused.
    if (used == 0 && size_ / chunk_size == chunks_.size()) {
      // Left uninitialised: only the pages that data reaches take memory.
      chunks_.emplace_back(new char[chunk_size]);
    }
    std::size_t want = std::min(count - added, chunk_size - used);
    std::size_t got = in.read(chunks_.back().get() + used, want);
    size_ += got;
    added += got;
    if (got < want) break;
  }
  return added;
}

void file_buffer::write_to(fd_stream& out) const {
  std::size_t left = size_;
  for (const auto& chunk : chunks_) {
    // The last chunk may hold nothing after such a read, so left decides the end.
    if (left == 0 || !out.good()) break;
    std::size_t n = std::min(left, chunk_size);
    out.write_all(std::string_view(chunk.get(), n));
    left -= n;
  }
}

}  // namespace vantrel
