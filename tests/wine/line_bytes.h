#ifndef VANTREL_TESTS_WINE_LINE_BYTES_H
#define VANTREL_TESTS_WINE_LINE_BYTES_H

#include <chrono>
#include <cstddef>
#include <string>

namespace vantrel::test {

// BYTES as two lower-case hex digits each, as the probes under Wine take and give them.
std::string hex(const std::string& bytes);

// COUNT bytes from FD, or what came of them before DEADLINE.
std::string read_bytes(int fd, std::size_t count, std::chrono::steady_clock::time_point deadline);

// Writes BYTES to FD, waiting while a non-blocking one (a pseudo-terminal's master side) takes
// nothing.
void write_bytes(int fd, const std::string& bytes);

}  // namespace vantrel::test

#endif
