#include "link/store/file_buffer_posix.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>
#include <system_error>

namespace vantrel {
namespace {

// Maps one chunk. Its pages take memory as data reaches them, a little at a time, so that
// the reader never pauses long enough to stall the line.
char* map_chunk() {
  void* area = mmap(nullptr, file_buffer::chunk_size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(area);
}

}  // namespace

file_buffer::~file_buffer() {
  for (char* chunk : chunks_) munmap(chunk, chunk_size);
}

void file_buffer::append(std::string_view bytes) {
  std::size_t added = 0;
  while (added < bytes.size()) {
    std::size_t used = size_ % chunk_size;
    if (used == 0 && size_ / chunk_size == chunks_.size()) {
      // Room first, so that a chunk once mapped is never lost to a failed push_back.
      chunks_.reserve(chunks_.size() + 1);
      chunks_.push_back(map_chunk());
    }
    const std::size_t n = std::min(bytes.size() - added, chunk_size - used);
    std::copy_n(bytes.data() + added, n, chunks_.back() + used);
    size_ += n;
    added += n;
  }
}

void file_buffer::write_to(fd_stream& out) const {
  // In pieces of a pipe's size: each gets the whole time-out, so that a slow reader that
  // keeps reading is never cut off.
  constexpr std::size_t piece = 64 * 1024;
  std::size_t left = size_;
  for (const char* chunk : chunks_) {
    const std::size_t in_chunk = std::min(left, chunk_size);
    for (std::size_t at = 0; at < in_chunk && out.good(); at += piece) {
      out.write_all(std::string_view(chunk + at, std::min(piece, in_chunk - at)));
    }
    left -= in_chunk;
    if (left == 0 || !out.good()) break;
  }
}

std::error_code file_buffer::write_at(int fd, std::size_t begin, std::size_t end) const {
  end = std::min(end, size_);
  while (begin < end) {
    const char* chunk = chunks_[begin / chunk_size];
    const std::size_t used = begin % chunk_size;
    const std::size_t n = std::min(end - begin, chunk_size - used);
    const ssize_t written = ::pwrite(fd, chunk + used, n, static_cast<off_t>(begin));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return {errno, std::system_category()};
    if (written == 0) return {EIO, std::system_category()};
    begin += static_cast<std::size_t>(written);
  }
  return {};
}

}  // namespace vantrel
