// In-process tests of the file held in memory: appends and writes across the chunks' edges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "link/store/file_buffer_posix.h"
#include "link/stream/fd_stream_posix.h"
#include "rig.h"

namespace vantrel {
namespace {

constexpr std::size_t chunk = file_buffer::chunk_size;

// Reads from offset 0 with pread, so the position that earlier writes left in FD neither matters
// nor moves. A failed read ends the loop just as the end of the file does, and shows up as content
// that is too short.
std::string content_of(int fd) {
  std::string content;
  char buffer[65536];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buffer, sizeof buffer, at)) > 0) {
    content.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return content;
}

struct append_case {
  std::string name;
  std::size_t size;                 // of the input
  // The counts may add up to more than size: 600, 600, 600 of 1000 bytes append 600, 400 and then
  // an empty piece.
  std::vector<std::size_t> counts;  // asked for in turn
};

class FileBufferAppend : public ::testing::TestWithParam<append_case> {};

TEST_P(FileBufferAppend, HoldsWhatCameAndHandsItOnWhole) {
  const auto& c = GetParam();
  const std::string data = test::every_byte_value(c.size);
  file_buffer memory;
  std::size_t expected = 0;
  // EXPECTED never passes the end of the data, so substr gives an empty view there instead of
  // throwing.
  for (std::size_t count : c.counts) {
    // What is left of the input, up to COUNT bytes.
    const std::string_view piece = std::string_view(data).substr(expected, count);
    memory.append(piece);
    EXPECT_EQ(memory.size(), expected + std::min(count, c.size - expected));
    expected += piece.size();
  }
  ASSERT_EQ(memory.size(), expected);

  fd_stream out;
  out.adopt(memfd_create("out", MFD_CLOEXEC), "out");
  memory.write_to(out);
  EXPECT_TRUE(out.good());
  // Compared inside EXPECT_TRUE, so that a mismatch does not print contents longer than a chunk.
  EXPECT_TRUE(content_of(out.fd()) == data.substr(0, expected));
}

// The sizes sit on and beside a chunk's edge. In BlockAcrossTheEdge the second piece puts 50 bytes
// into the first chunk and 100 into the next; in ThreeChunksInBlocks it takes all that is left, 2
// * chunk - 65530 bytes, and the last count gets nothing.
INSTANTIATE_TEST_SUITE_P(FileBuffer, FileBufferAppend,
                         ::testing::ValuesIn(std::vector<append_case>{
                             {"Nothing", 0, {0, 10}},
                             {"OneByte", 1, {1}},
                             {"BlocksUpToAChunksEnd", chunk, {0xFFFF, chunk - 0xFFFF}},
                             {"OneByteShortOfAChunk", chunk - 1, {chunk}},
                             {"OneByteIntoTheSecondChunk", chunk + 1, {chunk + 1}},
                             {"BlockAcrossTheEdge", chunk + 100, {chunk - 50, 150}},
                             {"ThreeChunksInBlocks", 2 * chunk + 5, {0xFFFF, 2 * chunk, 100}},
                             {"InputEndsEarly", 1000, {600, 600, 600}},
                         }),
                         test::case_name());

struct range_case {
  std::string name;
  // Half open: the byte at end is not written, and end may lie past the content.
  std::size_t begin, end;
};

class FileBufferWriteAt : public ::testing::TestWithParam<range_case> {};

// Bytes land at their own offsets, and the rest of the file stays as it was.
TEST_P(FileBufferWriteAt, WritesTheRangeInPlace) {
  const auto& c = GetParam();
  const std::size_t size = 2 * chunk + 10;
  const std::string data = test::every_byte_value(size);
  file_buffer memory;
  memory.append(data);
  ASSERT_EQ(memory.size(), size);

  // Twenty bytes longer than the content, so a write that runs past its end or cuts the file short
  // is noticed.
  const std::string old(size + 20, 'o');
  const int fd = test::memory_file(old);
  ASSERT_EQ(memory.write_at(fd, c.begin, c.end), std::error_code());
  std::string expected = old;
  // EndPastTheContent is cut to 2 * chunk + 10, which leaves chunk + 3 bytes to expect from offset
  // chunk + 7.
  const std::size_t end = std::min(c.end, size);
  if (c.begin < end) expected.replace(c.begin, end - c.begin, data, c.begin, end - c.begin);
  EXPECT_TRUE(content_of(fd) == expected);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(FileBuffer, FileBufferWriteAt,
                         ::testing::ValuesIn(std::vector<range_case>{
                             {"Everything", 0, 2 * chunk + 10},
                             {"Nothing", 100, 100},
                             {"WithinTheFirstChunk", 10, 2000},
                             {"AcrossOneEdge", chunk - 3, chunk + 3},
                             {"FromTheSecondChunkOn", chunk, 2 * chunk + 10},
                             {"TheTailOnly", 2 * chunk + 1, 2 * chunk + 10},
                             {"EndPastTheContent", chunk + 7, 5 * chunk},
                         }),
                         test::case_name());

// A pipe has no offsets, so writing at one fails with ESPIPE. The read end stays open until after
// the call, and the comparison covers the error's category as well as its number.
TEST(FileBuffer, WriteAtReportsTheFailedWrite) {
  file_buffer memory;
  memory.append("abc");
  ASSERT_EQ(memory.size(), 3u);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  EXPECT_EQ(memory.write_at(fds[1], 0, 3), std::error_code(ESPIPE, std::system_category()));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace vantrel
