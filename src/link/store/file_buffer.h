#ifndef VANTREL_LINK_STORE_FILE_BUFFER_H
#define VANTREL_LINK_STORE_FILE_BUFFER_H

#include <cstddef>
#include <string_view>
#include <vector>

#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// A received file, held once in memory: it grows by whole chunks, never by copying what it
// already holds.
class file_buffer {
 public:
  static constexpr std::size_t chunk_size = 2 * 1024 * 1024;

  file_buffer() = default;
  file_buffer(const file_buffer&) = delete;
  file_buffer& operator=(const file_buffer&) = delete;
  ~file_buffer();

  // Appends BYTES. Throws std::bad_alloc when memory runs out, holding what fitted before.
  void append(std::string_view bytes);
  // Hands the whole content to OUT in order.
  void write_to(fd_stream& out) const;
  // Writes the bytes from BEGIN up to END to the file FD at the same offsets. 0, or the
  // errno of the write that failed.
  int write_at(int fd, std::size_t begin, std::size_t end) const;
  std::size_t size() const { return size_; }

 private:
  std::vector<char*> chunks_;
  std::size_t size_ = 0;
};

}  // namespace vantrel

#endif
