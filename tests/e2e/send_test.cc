// End-to-end tests of a send: runs of the built vantrel on a pseudo-terminal.
// Sending a file: the bytes on the line for each size, the ready bytes, and the failures.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

struct size_case {
  std::string name;
  std::size_t size;
};

class SendSizes : public ::testing::TestWithParam<size_case> {};

// The scripted Portfolio checks every byte: request, size header, then a marker and the
// expected slice of the file for each ready byte it gives.
TEST_P(SendSizes, PutsExactlyTheBlocksOnTheLine) {
  const std::size_t size = GetParam().size;
  rig line;
  std::string source = line.dir() / "source.bin";
  std::string content = every_byte_value(size, static_cast<unsigned>(size) + 3);
  write_file(source, content);
  const std::string name = "B:\\UP.BIN";

  std::string header, extra;
  std::vector<std::string> blocks;
  auto result = line.run({"-p", source, name, line.device()}, [&](sim::endpoint& peer, pid_t) {
    // The request is 'p', the name's length in one byte, the name, and the size in two bytes: 2 +
    // 9 + 2 = 13 bytes for this name. The peer must read exactly that many, or the blocks after it
    // would be cut in the wrong places.
    header = peer.read(2 + name.size() + 2);
    // One ready byte for each block, then the marker and up to 256 bytes of the file. At size 257
    // the reads are of 257 and 2 bytes; at size 0 the loop does not run, so an empty file gets no
    // ready byte and no block.
    for (std::size_t at = 0; at < size; at += 256) {
      peer.write(" ");
      blocks.push_back(peer.read(1 + std::min<std::size_t>(256, size - at)));
    }
    // Whatever still comes before the run closes the line is surplus, such as a block too many or
    // a closing byte, and must be empty.
    extra = peer.read_until_closed();
  });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner + sending_announcement(source, name));
  // The size goes low byte first: 1024 is 0x00 0x04, and 65280 is 0x00 0xFF. Two bytes hold no
  // more than 65535, which is the largest case here.
  std::string expected_header = std::string("p") + static_cast<char>(name.size()) + name +
                                static_cast<char>(size & 0xFF) + static_cast<char>(size >> 8);
  EXPECT_EQ(header, expected_header);
  // Rounds up to whole blocks: 255 and 256 give 1, 257 gives 2, 65535 gives 256 and 0 gives 0.
  std::size_t expected_blocks = (size + 255) / 256;
  ASSERT_EQ(blocks.size(), expected_blocks);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // substr stops at the end of the content, so the short last block needs no case of its own.
    // EXPECT_TRUE on a comparison keeps the binary bytes out of a failure's message.
    EXPECT_TRUE(blocks[i] == "0" + content.substr(i * 256, 256)) << "block " << i;
  }
  EXPECT_EQ(extra, "");
  EXPECT_EQ(result.err, marks(expected_blocks));
}

// The sizes sit on both sides of a block's edge and at the ends of the size field. 65280 is 255
// full blocks with a low size byte of zero; 65535 ends with a block one byte short of full.
INSTANTIATE_TEST_SUITE_P(Send, SendSizes,
                         ::testing::ValuesIn(std::vector<size_case>{
                             {"Empty", 0},
                             {"OneByte", 1},
                             {"JustUnderABlock", 255},
                             {"OneBlock", 256},
                             {"OneBlockAndOne", 257},
                             {"TwoBlocks", 512},
                             {"EveryValueFourTimes", 1024},
                             {"JustUnder64KiB", 65280},
                             {"Largest", 65535},
                         }),
                         case_name());

struct host_case {
  std::string name;
  std::vector<std::string> limits;  // as prlimit's options
  std::vector<int> blocked;         // signals blocked from the start
};

class SendOnTheHost : public ::testing::TestWithParam<host_case> {};

// A host that lets no timer be made for the wait on the last block, or that starts the run
// with the timer's signal blocked, changes nothing: every block left, so the send succeeded.
TEST_P(SendOnTheHost, EndsWellWhenEveryBlockLeft) {
  const auto& c = GetParam();
  temp_dir drive;
  rig line;
  // 1000 bytes make four blocks, three of 256 and one of 232, hence the four marks expected below.
  const std::string content = every_byte_value(1000, 21);
  write_file(line.dir() / "up", content);
  std::string extra;
  auto result = line.run({"-t", "2", "-p", line.dir() / "up", "UP.BIN", line.device()},
                         portfolio_peer({.folder = drive.path()}, &extra),
                         {.blocked = c.blocked, .limits = c.limits});
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, marks(4));
  EXPECT_TRUE(read_file(drive / "UP.BIN") == content);
  expect_line_as_found(result, extra);
}

// A POSIX timer needs a place among the user's queued signals, so a limit of 0 pending signals
// makes timer_create fail. Blocking SIGRTMIN leaves the timer possible but holds its signal back;
// the last case joins both.
INSTANTIATE_TEST_SUITE_P(Send, SendOnTheHost,
                         ::testing::ValuesIn(std::vector<host_case>{
                             {"NoTimerCanBeMade", {"--sigpending=0"}, {}},
                             {"TimerSignalBlocked", {}, {SIGRTMIN}},
                             {"NoTimerAndItsSignalBlocked", {"--sigpending=0"}, {SIGRTMIN}},
                         }),
                         case_name());

TEST(Send, DiscardsOtherBytesWhileWaitingForReady) {
  rig line;
  std::string source = line.dir() / "s";
  const std::string content = every_byte_value(300, 4);
  write_file(source, content);
  std::vector<std::string> blocks;
  auto result =
      line.run({"-p", source, "S", line.device()}, [&](sim::endpoint& peer, pid_t vantrel) {
        // The request for the one-letter name is 5 bytes: 'p', the length, 'S' and two bytes of
        // size.
        peer.read(5);
        // The length is given because the bytes include a NUL, at which a plain C string would
        // end. None of the five is a space, the ready byte.
        peer.write(std::string("0\r\n\0\xff", 5));
        // Only once the run waits on the line again has it dealt with those bytes. Looking for
        // input sooner would pass even if a block were about to go out.
        wait_until_waiting(line.line(), vantrel);
        EXPECT_FALSE(peer.has_input()) << "a block went out before its ready byte";
        peer.write(" ");
        blocks.push_back(peer.read(257));
        // The ready byte comes last in the same write as two bytes to discard, so the run must go
        // on through what it has read and still find it.
        peer.write(std::string("\x1a\x00 ", 3));
        // The marker and the 300 - 256 = 44 bytes that are left.
        blocks.push_back(peer.read(45));
      });
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0] == "0" + content.substr(0, 256));
  EXPECT_TRUE(blocks[1] == "0" + content.substr(256));
  EXPECT_EQ(result.err, marks(2));
}

TEST(Send, TwoReadyBytesBackToBackReleaseOneBlockEach) {
  rig line;
  std::string source = line.dir() / "s";
  std::string content = every_byte_value(600);
  write_file(source, content);
  std::string after_two;
  auto result =
      line.run({"-p", source, "S", line.device()}, [&](sim::endpoint& peer, pid_t vantrel) {
        peer.read(5);
        // Both ready bytes go out in one write, so the run may get them in a single read. It must
        // lose neither, and each must release one block.
        peer.write("  ");
        after_two = peer.read(2 * 257);
        wait_until_waiting(line.line(), vantrel);
        EXPECT_FALSE(peer.has_input()) << "a third block went out without a ready byte";
        peer.write(" ");
        // The last block is 600 - 512 = 88 bytes after its marker.
        after_two += peer.read(1 + 88);
      });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(after_two == "0" + content.substr(0, 256) + "0" + content.substr(256, 256) + "0" +
                               content.substr(512));
}

struct roundtrip_case {
  std::string name;
  std::size_t size;
  std::size_t noise;
};

class SendRoundTrip : public ::testing::TestWithParam<roundtrip_case> {};

// Sends a file, then fetches it again in a second run. The folder that stands for the drive
// outlives both, while each run has a rig of its own; the inner scope ends the first rig before
// the second is made.
TEST_P(SendRoundTrip, ComesBackByteForByte) {
  temp_dir drive;
  std::string content = every_byte_value(GetParam().size, 99);
  sim::portfolio_options options{
      .folder = drive.path(), .cut = {1000, 17}, .noise = GetParam().noise};
  {
    rig line;
    write_file(line.dir() / "up", content);
    auto sent =
        line.run({"-p", line.dir() / "up", "A:\\BACK.BIN", line.device()}, portfolio_peer(options));
    ASSERT_EQ(sent.status, 0) << sent.err;
  }
  // Looks at the stored file between the two runs: a change made on sending and undone on fetching
  // would otherwise pass unseen. ASSERT stops here, as a fetch of the wrong bytes would tell
  // nothing.
  ASSERT_TRUE(read_file(drive / "BACK.BIN") == content) << "stored on the drive differently";
  rig line;
  auto fetched =
      line.run({"-g", "BACK.BIN", line.dir() / "down", line.device()}, portfolio_peer(options));
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_TRUE(read_file(line.dir() / "down") == content);
}

INSTANTIATE_TEST_SUITE_P(Send, SendRoundTrip,
                         ::testing::ValuesIn(std::vector<roundtrip_case>{
                             {"Empty", 0, 0},
                             {"OneByte", 1, 0},
                             {"SeveralBlocksWithNoise", 3000, 9},
                             {"Largest", 65535, 2},
                         }),
                         case_name());

TEST(Send, HangUpBeforeEachBlockIsALinkError) {
  constexpr std::size_t size = 1000;  // four blocks
  temp_dir drive;
  // Ends the line after 0, 1, 2 and 3 of the four blocks, so the last failure reported is after
  // 768 of 1000 bytes. A new rig is made each time, since the line has been hung up, but the drive
  // is shared: a file left by any round would show in the check at the end.
  for (std::size_t after = 0; after < 4; ++after) {
    SCOPED_TRACE("hang-up after " + std::to_string(after) + " blocks");
    rig line;
    write_file(line.dir() / "s", std::string(size, 's'));
    auto result = line.run(
        {"-p", line.dir() / "s", "S", line.device()},
        portfolio_peer({.folder = drive.path(), .hang_up_after_blocks = after, .noise = 3}));
    ASSERT_FALSE(result.hung);
    // Status 3 is expected when the link fails; a source or name that is refused ends with 2 in
    // the tests below.
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(std::regex_match(result.err,
                                 failure_line(line.device(),
                                              line_gone + " after " + std::to_string(after * 256) +
                                                  " of 1000 bytes sent" + restart_hint,
                                              marks_pattern(after))))
        << result.err;
    EXPECT_FALSE(fs::exists(drive / "S"));
  }
}

TEST(Send, HangUpAmongOtherBytesIsALinkError) {
  rig line;
  write_file(line.dir() / "s", "abc");
  auto result =
      line.run({"-p", line.dir() / "s", "S", line.device()}, [&](sim::endpoint& peer, pid_t) {
        peer.read(5);
        // None of these bytes is a ready byte, so no block is released before the hang-up and the
        // message must count 0 of 3 bytes.
        peer.write("0\r\n");
        peer.hang_up();
      });
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(std::regex_match(
      result.err,
      failure_line(line.device(), line_gone + " after 0 of 3 bytes sent" + restart_hint)))
      << result.err;
}

TEST(Send, LineGoneWhenABlockIsDueIsALinkError) {
  rig line;
  write_file(line.dir() / "s", std::string(600, 'x'));
  auto result =
      line.run({"-p", line.dir() / "s", "S", line.device()}, [&](sim::endpoint& peer, pid_t) {
        peer.read(5);
        peer.write("  ");
        // Taking both blocks, markers included, before hanging up fixes the count: 512 bytes sent,
        // with the last 88 still to go.
        peer.read(2 * 257);
        peer.hang_up();
      });
  EXPECT_EQ(result.status, 3);
  EXPECT_TRUE(std::regex_match(
      result.err,
      failure_line(line.device(), line_gone + " after 512 of 600 bytes sent" + restart_hint,
                   marks_pattern(2))))
      << result.err;
}

// The cases are built before any rig exists, so each holds a function that makes its source in the
// folder of the test's rig and returns the path.
struct source_case {
  std::string name;
  std::function<std::string(const temp_dir&)> make;  // makes the source path
  std::string reason;
};

class UnreadableSource : public ::testing::TestWithParam<source_case> {};

TEST_P(UnreadableSource, IsRefusedBeforeAnythingGoesOnTheLine) {
  rig line;
  std::string source = GetParam().make(line.dir());
  std::string on_line;
  auto result = line.run({"-p", source, "S", line.device()}, silent_peer(on_line));
  EXPECT_EQ(result.status, 2);
  // The announcement is expected even though the send fails: it comes out before the source is
  // found to be unreadable.
  EXPECT_EQ(result.out, banner + sending_announcement(source, "S"));
  EXPECT_EQ(result.err, "vantrel: " + source + ": " + GetParam().reason + "\n");
  EXPECT_EQ(on_line, "");
}

// The reasons are the system's own texts, apart from the size limit's. /proc/self/mem can be
// opened, but a read at its start fails with EIO because nothing is mapped at address 0, so it
// tests a failure of the read and not of the open.
INSTANTIATE_TEST_SUITE_P(
    Send, UnreadableSource,
    ::testing::ValuesIn(std::vector<source_case>{
        {"Missing", [](const temp_dir& d) { return d / "missing"; }, "No such file or directory"},
        {"Folder", [](const temp_dir& d) { return d.path().string(); }, "Is a directory"},
        {"TooLarge",
         [](const temp_dir& d) {
           // One byte more than the two-byte size field can express.
           write_file(d / "big", std::string(65536, 'b'));
           return d / "big";
         },
         "larger than 65535 bytes, too large to send"},
        {"ReadError", [](const temp_dir&) { return std::string("/proc/self/mem"); },
         "Input/output error"},
    }),
    case_name());

// How the program that writes a source FIFO comes to it.
enum class writer_comes { first, after_the_open, never_pipe_gone };

struct fifo_source_case {
  std::string name;
  writer_comes when;
  std::size_t size;
};

class FifoSource : public ::testing::TestWithParam<fifo_source_case> {};

// Opens PATH for writing, waiting for its reader, writes CONTENT and closes it. A reader that
// has gone makes the write fail, not the test process end.
void write_into_fifo(const std::string& path, const std::string& content) {
  sigset_t pipe_signal, old;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  // A write to a pipe may take just part of the data, so each round goes on from what has been
  // taken. Empty content writes nothing: the open and the close alone give the reader its end of
  // file.
  for (std::size_t done = 0; fd >= 0 && done < content.size();) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (fd >= 0) close(fd);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// A FIFO is read until its writer closes it, however late that writer comes; a FIFO with no
// writer yet is never taken for an empty file.
TEST_P(FifoSource, SendsWhatItsWriterWrote) {
  const auto& c = GetParam();
  temp_dir drive;
  rig line;
  const std::string content = every_byte_value(c.size, 17);
  std::string source = line.dir() / "fifo";
  ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
  run_options start;
  int pipe_ends[2] = {-1, -1};
  if (c.when == writer_comes::never_pipe_gone) {
    // Standard input is a pipe whose writer has gone without a byte, as after `true |`.
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
    // With the only writing end closed, a read of the pipe meets its end at once.
    close(pipe_ends[1]);
    // The path names this process by number, because "self" would mean whichever process opens it.
    // The reading end must therefore stay open here until the run is over.
    start.in = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(pipe_ends[0]);
    source = "/dev/stdin";
  }
  std::thread writer;
  // The thread waits in its open until the run opens the FIFO to read, so it has to be apart from
  // the thread that starts the run.
  if (c.when == writer_comes::first) writer = std::thread(write_into_fifo, source, content);
  const sim::peer_fn serve = portfolio_peer({.folder = drive.path()});
  auto result = line.run(
      {"-p", source, "F", line.device()},
      [&](sim::endpoint& p, pid_t vantrel) {
        // Waits until the run sleeps on the source before a writer appears, which is the moment
        // when a FIFO could be mistaken for an empty file. The Portfolio is served only after the
        // writer has finished.
        if (c.when == writer_comes::after_the_open && wait_until_asleep(vantrel, source)) {
          write_into_fifo(source, content);
        }
        serve(p, vantrel);
      },
      start);
  if (writer.joinable()) {
    // A writer still waiting for its reader is let go.
    const int reader = open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // If the run never opened the FIFO, the writer would still sit in its open and this join would
    // hang. A non-blocking open for reading succeeds without a writer and wakes it. The reader is
    // closed after the join, so that the writer has a reader to the end; its 3000 bytes fit in a
    // pipe's usual buffer without being read.
    writer.join();
    if (reader >= 0) close(reader);
  }
  if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  EXPECT_EQ(result.status, 0) << result.err;
  // Existence is checked first, so that a file that never arrived fails the expectation before
  // read_file is tried.
  EXPECT_TRUE(fs::exists(drive / "F") && read_file(drive / "F") == content)
      << "the Portfolio did not get what the writer wrote";
}

INSTANTIATE_TEST_SUITE_P(Send, FifoSource,
                         ::testing::ValuesIn(std::vector<fifo_source_case>{
                             {"WriterFirst", writer_comes::first, 3000},
                             {"WriterAfterTheOpen", writer_comes::after_the_open, 65535},
                             {"EmptyFromAWriterAfterTheOpen", writer_comes::after_the_open, 0},
                             // Its writer never comes back: it is empty, not waited for.
                             {"EmptyPipeOnStandardInput", writer_comes::never_pipe_gone, 0},
                         }),
                         case_name());

TEST(Send, RunningOutOfMemoryWhileReadingIsReported) {
#if defined(VANTREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers keep their own allocator";
#else
  rig line;
  std::string source = line.dir() / "s";
  // 60000 bytes is within the 65535 that can be sent, so the size is no reason to refuse the file.
  // It is also above the 32768 bytes from which allocations fail, while smaller ones, such as
  // those for the message, still succeed.
  write_file(source, std::string(60000, 's'));
  std::string on_line;
  auto result = line.run(
      {"-p", source, "S", line.device()}, silent_peer(on_line),
      {.environment = {"LD_PRELOAD=" VANTREL_FAILING_ALLOC, "VANTREL_TEST_FAIL_ALLOC=32768"}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, banner + sending_announcement(source, "S"));
  EXPECT_EQ(result.err, "vantrel: " + source + ": out of memory\n");
  EXPECT_EQ(on_line, "");
#endif
}

TEST(Send, NameTooLongIsRefusedBeforeAnythingHappens) {
  rig line;
  write_file(line.dir() / "s", "abc");
  // The request has a single byte for the name's length, so 255 is the most it can tell. Only the
  // banner is expected on standard output: the name is refused before the sending is announced,
  // unlike an unreadable source.
  std::string name(300, 'n');
  std::string on_line;
  auto result = line.run({"-p", line.dir() / "s", name, line.device()}, silent_peer(on_line));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.err, "vantrel: " + name + ": name longer than 255 bytes\n");
  EXPECT_EQ(on_line, "");
}

}  // namespace
}  // namespace vantrel::test
