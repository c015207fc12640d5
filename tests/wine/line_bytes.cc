/*
 * Turns bytes into hex text and moves them over a descriptor: the reader gives back what it has
 * when the count or the deadline is reached, while the writer goes on until all bytes went or
 * throws.
 */
#include "wine/line_bytes.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace vantrel::test {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Plain char may be signed: without the cast a byte from 0x80 on could index before the table.
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte / 16];
    text += digits[byte % 16];
  }
  return text;
}

std::string read_bytes(int fd, std::size_t count, std::chrono::steady_clock::time_point deadline) {
  std::string bytes;
  while (bytes.size() < count) {
    // Worked out anew on each round, so that partial reads and signals do not push the deadline
    // back.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll");
    if (ready == 0) break;
    char chunk[4096];
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, count - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    // End of input or a read error also gives a short result, not an exception.
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

void write_bytes(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      // The limit is for one wait, not for the whole of BYTES.
      if (poll(&p, 1, 60000) == 0) throw std::runtime_error("the line took nothing for 60 s");
      continue;
    }
    if (n < 0) throw std::system_error(errno, std::generic_category(), "write");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace vantrel::test
