// In-process tests of the streams on one descriptor: buffering, the direct reads, time-outs,
// writes that a full pipe takes in parts, blocking pipes and sockets held to the time-out,
// and a close through the base class.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link/stream/fd_stream_posix.h"
#include "rig.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

struct pipe_pair {
  int read = -1, write = -1;
  explicit pipe_pair(int flags = O_CLOEXEC) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, flags), 0);
    read = fds[0];
    write = fds[1];
  }
  ~pipe_pair() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  // Hands the write end over to a stream, which closes it.
  int take_write() { return std::exchange(write, -1); }
  int take_read() { return std::exchange(read, -1); }
};

struct read_case {
  std::string name;
  std::size_t size;                // of the input
  std::vector<std::size_t> reads;  // sizes asked for, in turn, repeated to the end
};

class InStreamRead : public ::testing::TestWithParam<read_case> {};

// Whatever the sizes asked for, the bytes come once each and in order, whether they pass
// through the buffer or go straight into the caller's memory.
TEST_P(InStreamRead, DeliversEveryByteOnceInOrder) {
  const auto& c = GetParam();
  const std::string data = test::every_byte_value(c.size);
  fd_in_stream in;
  in.adopt(test::memory_file(data), "memory");
  std::string got;
  for (std::size_t turn = 0;; ++turn) {
    std::size_t want = c.reads[turn % c.reads.size()];
    std::string part(want, '\0');
    if (want == 1) {
      std::uint8_t byte = 0;
      if (!in.get(byte)) break;
      got.push_back(static_cast<char>(byte));
      continue;
    }
    std::size_t n = in.read(part.data(), want);
    got.append(part, 0, n);
    if (n < want) break;
  }
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
  EXPECT_EQ(in.received(), data.size());
  EXPECT_FALSE(in.bad());
  EXPECT_FALSE(in.timed_out());
}

INSTANTIATE_TEST_SUITE_P(
    FdStream, InStreamRead,
    ::testing::ValuesIn(std::vector<read_case>{
        {"ByteByByte", 5000, {1}},
        {"SmallReads", 70000, {255}},
        {"DirectReadsOnly", 70000, {in_stream::direct_read_size}},
        {"SmallThenDirect", 200000, {1, 3, in_stream::direct_read_size, 2, 10000}},
        {"LargerThanTheBuffer", 300000, {in_stream::buffer_size + 17}},
        {"BufferedRestThenDirect", 100000, {in_stream::direct_read_size - 1, 60000}},
        {"EmptyInput", 0, {1, 10}},
    }),
    test::case_name());

TEST(FdStream, ReadWithNothingComingTimesOut) {
  pipe_pair line(O_CLOEXEC | O_NONBLOCK);
  fd_in_stream in;
  in.adopt(line.take_read(), "pipe");
  in.set_timeout(20ms);
  std::uint8_t byte = 7;
  EXPECT_FALSE(in.get(byte));
  EXPECT_EQ(byte, 7);
  EXPECT_TRUE(in.timed_out());
  EXPECT_TRUE(in.fail());
  EXPECT_FALSE(in.bad());
  // A failure stays: the stream reads nothing more, even once data is there.
  ASSERT_EQ(write(line.write, "x", 1), 1);
  EXPECT_FALSE(in.get(byte));
}

struct tick_case {
  std::string name;
  std::chrono::milliseconds timeout;
  std::size_t byte_on_tick;  // the tick that writes a byte to the pipe; 0: none does
  bool fixed_deadline = false;
  bool cleared = false;  // the tick is cleared before the read
};

class ReadWithATick : public ::testing::TestWithParam<tick_case> {};

// A tick wakes a wait without ending it: the read still gets the byte that comes later, and
// a silent line still times out once, after the whole time-out.
TEST_P(ReadWithATick, WakesWithinTheSameTimeOut) {
  const auto& c = GetParam();
  pipe_pair line(O_CLOEXEC | O_NONBLOCK);
  fd_in_stream in;
  in.adopt(line.take_read(), "pipe");
  in.set_timeout(c.timeout);
  std::size_t ticks = 0;
  in.set_tick(
      [&] {
        if (++ticks == c.byte_on_tick) {
          EXPECT_EQ(write(line.write, "z", 1), 1);
        }
      },
      10ms);
  if (c.cleared) in.clear_tick();
  if (c.fixed_deadline) in.fix_deadline();
  const auto start = std::chrono::steady_clock::now();
  std::uint8_t byte = 0;
  const bool got = in.get(byte);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (c.byte_on_tick != 0) {
    EXPECT_TRUE(got);
    EXPECT_EQ(byte, 'z');
    EXPECT_FALSE(in.timed_out());
    EXPECT_EQ(ticks, c.byte_on_tick);
  } else {
    EXPECT_FALSE(got);
    EXPECT_TRUE(in.timed_out());
    EXPECT_FALSE(in.bad());
    EXPECT_GE(elapsed, c.timeout);
    if (c.cleared) {
      EXPECT_EQ(ticks, 0u);
    } else {
      EXPECT_GE(ticks, 2u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FdStream, ReadWithATick,
    ::testing::ValuesIn(std::vector<tick_case>{
        {.name = "ByteAfterTicks", .timeout = 10s, .byte_on_tick = 3},
        {.name = "ByteAfterTicksWithoutATimeOut", .timeout = 0ms, .byte_on_tick = 4},
        {.name = "ByteAfterTicksBeforeAFixedDeadline",
         .timeout = 10s,
         .byte_on_tick = 2,
         .fixed_deadline = true},
        {.name = "SilentTimesOutOnce", .timeout = 200ms, .byte_on_tick = 0},
        {.name = "SilentTimesOutAtAFixedDeadline",
         .timeout = 200ms,
         .byte_on_tick = 0,
         .fixed_deadline = true},
        {.name = "ClearedTicksNoMore", .timeout = 100ms, .byte_on_tick = 0, .cleared = true},
    }),
    test::case_name());

// Reading what is there returns at once with it, however much more was asked for; with
// nothing there it waits for the first byte.
TEST(FdStream, ReadAvailableTakesWhatIsThere) {
  pipe_pair line(O_CLOEXEC | O_NONBLOCK);
  fd_in_stream in;
  in.adopt(line.take_read(), "pipe");
  in.set_timeout(10s);
  ASSERT_EQ(write(line.write, "abc", 3), 3);
  char buffer[in_stream::direct_read_size * 2] = {};
  EXPECT_EQ(in.read_available(buffer, 2), 2u);
  EXPECT_EQ(std::string(buffer, 2), "ab");
  // The rest of the buffer first, without a wait for more.
  EXPECT_EQ(in.read_available(buffer, sizeof buffer), 1u);
  EXPECT_EQ(buffer[0], 'c');
  ASSERT_EQ(write(line.write, "defg", 4), 4);
  EXPECT_EQ(in.read_available(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "defg");
  EXPECT_EQ(in.received(), 7u);
  in.set_timeout(20ms);
  EXPECT_EQ(in.read_available(buffer, 5), 0u);
  EXPECT_TRUE(in.timed_out());
}

// What was read ahead and not yet taken is dropped and stays counted as received; the next
// read takes what came after it, and bytes still on the descriptor are not dropped.
TEST(FdStream, DiscardDropsTheReadAheadOnly) {
  pipe_pair line(O_CLOEXEC | O_NONBLOCK);
  fd_in_stream in;
  in.adopt(line.take_read(), "pipe");
  in.set_timeout(10s);
  EXPECT_EQ(in.discard(), 0u);
  ASSERT_EQ(write(line.write, "abcde", 5), 5);
  std::uint8_t byte = 0;
  ASSERT_TRUE(in.get(byte));
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(in.discard(), 4u);
  EXPECT_EQ(in.discard(), 0u);
  EXPECT_EQ(in.received(), 5u);
  ASSERT_EQ(write(line.write, "fg", 2), 2);
  EXPECT_EQ(in.discard(), 0u);
  char buffer[8] = {};
  EXPECT_EQ(in.read_available(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, 2), "fg");
  EXPECT_EQ(in.received(), 7u);
}

TEST(FdStream, ReadAllStopsAtTheLimitAndCountsTheEndAsSuccess) {
  const std::string data = test::every_byte_value(40000);
  for (std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{39999}, std::size_t{40000},
                            std::size_t{40001}, std::size_t{65536}}) {
    fd_stream file;
    file.adopt(test::memory_file(data), "memory");
    const std::string got = file.read_all(limit);
    EXPECT_TRUE(got == data.substr(0, limit)) << "limit " << limit;
    EXPECT_FALSE(file.fail()) << "limit " << limit;
  }
}

// A pipe far smaller than the data takes it in parts, each when the reader has made room.
TEST(FdStream, WriteAllHandsOverEveryByteThroughAFullPipe) {
  pipe_pair line(O_CLOEXEC | O_NONBLOCK);
  fcntl(line.write, F_SETPIPE_SZ, 4096);
  const std::string data = test::every_byte_value(300000);
  std::string got;
  std::thread reader([&] {
    int fd = line.take_read();
    fcntl(fd, F_SETFL, 0);
    char buffer[1000];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    close(fd);
  });
  {
    fd_stream out;
    out.adopt(line.take_write(), "pipe");
    out.set_timeout(10s);
    out.write_all(data);
    EXPECT_TRUE(out.good());
  }
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST(FdStream, WriteToAPipeThatTakesNothingTimesOut) {
  pipe_pair line(O_CLOEXEC | O_NONBLOCK);
  fcntl(line.write, F_SETPIPE_SZ, 4096);
  fd_stream out;
  out.adopt(line.take_write(), "pipe");
  out.set_timeout(20ms);
  out.write_all(test::every_byte_value(100000));
  EXPECT_TRUE(out.timed_out());
  EXPECT_TRUE(out.fail());
  int queued = 0;
  ASSERT_EQ(ioctl(line.read, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 4096);
}

// A blocking pipe or socket, as a standard stream may be and is left: every wait on it keeps
// to the time-out, and a reader that keeps reading gets every byte.
enum class end_kind { pipe, socket };

struct blocking_case {
  std::string name;
  end_kind kind;
};

// Two connected blocking ends, each holding as little as it can.
struct blocking_ends {
  int read = -1, write = -1;
  explicit blocking_ends(end_kind kind) {
    int fds[2];
    if (kind == end_kind::pipe) {
      EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
      fcntl(fds[1], F_SETPIPE_SZ, 4096);
    } else {
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
      const int small = 4096;
      setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    read = fds[0];
    write = fds[1];
  }
  ~blocking_ends() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
};

class BlockingEnd : public ::testing::TestWithParam<blocking_case> {};

TEST_P(BlockingEnd, ReadWithNothingComingTimesOut) {
  blocking_ends ends(GetParam().kind);
  fd_in_stream in;
  in.adopt(std::exchange(ends.read, -1), "end");
  in.set_timeout(20ms);
  std::uint8_t byte = 7;
  EXPECT_FALSE(in.get(byte));
  EXPECT_TRUE(in.timed_out());
  EXPECT_FALSE(in.bad());
}

TEST_P(BlockingEnd, WriteThatNothingTakesTimesOut) {
  blocking_ends ends(GetParam().kind);
  fd_stream out;
  out.adopt(std::exchange(ends.write, -1), "end");
  out.set_timeout(20ms);
  out.write_all(test::every_byte_value(1 << 20));
  EXPECT_TRUE(out.timed_out());
  EXPECT_FALSE(out.bad());
}

TEST_P(BlockingEnd, WriteThroughAReaderThatKeepsReadingDeliversEveryByte) {
  blocking_ends ends(GetParam().kind);
  const std::string data = test::every_byte_value(300000);
  std::string got;
  std::thread reader([&] {
    char buffer[1000];
    ssize_t n;
    while ((n = read(ends.read, buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
  });
  {
    fd_stream out;
    out.adopt(std::exchange(ends.write, -1), "end");
    out.set_timeout(10s);
    out.write_all(data);
    EXPECT_TRUE(out.good());
  }
  reader.join();
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(FdStream, BlockingEnd,
                         ::testing::ValuesIn(std::vector<blocking_case>{
                             {"Pipe", end_kind::pipe},
                             {"Socket", end_kind::socket},
                         }),
                         test::case_name());

TEST(FdStream, FirstErrorIsKept) {
  fd_stream file;
  file.open("/nonexistent-folder-of-this-test/x", O_RDONLY);
  EXPECT_TRUE(file.fail());
  EXPECT_EQ(file.error(), ENOENT);
  EXPECT_FALSE(file.is_open());

  int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  file.adopt(fd, "/proc/self/stat");
  EXPECT_TRUE(file.good());
  file.write_all("x");  // not open for writing
  EXPECT_TRUE(file.bad());
  EXPECT_EQ(file.error(), EBADF);
  file.write_all("y");
  EXPECT_EQ(file.error(), EBADF);
}

TEST(FdStream, OutStreamHoldsBytesUntilItsFlush) {
  pipe_pair line;
  fd_out_stream out;
  out.adopt(line.take_write(), "pipe");
  out.put(0x01);
  out.write("abc");
  int queued = -1;
  ASSERT_EQ(ioctl(line.read, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
  out.flush();
  ASSERT_EQ(ioctl(line.read, FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 4);
}

// Whatever reference closes a stream, its own close runs: here the flush of its bytes.
TEST(FdStream, CloseThroughTheBaseFlushesTheOutput) {
  pipe_pair line;
  fd_out_stream out;
  out.adopt(line.take_write(), "pipe");
  out.write("held");
  channel_stream& base = out;
  base.close();
  EXPECT_FALSE(out.is_open());
  char buffer[8] = {};
  EXPECT_EQ(read(line.read, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer), "held");
}

}  // namespace
}  // namespace vantrel
