// End-to-end tests of runs that fail or are interrupted: the built vantrel on a pseudo-terminal.
// However a run ends short of success (memory running out, a signal, a Portfolio still busy
// with an earlier transfer), it says so, leaves the user's files and the line as they were,
// and takes nothing but the answer to its own request.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "preload.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct alloc_case {
  std::string name;
  bool sending;
  std::size_t size;  // the allocation that fails
  int status;
};

class OutOfMemory : public ::testing::TestWithParam<alloc_case> {};

TEST_P(OutOfMemory, EndsTheRunLikeAnyFailure) {
#if defined(VANTREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers keep their own allocator";
#else
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "F", every_byte_value(150000, 51));
  rig line(false);
  const fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  const std::string local = (home / "local").string();
  write_file(local, every_byte_value(60000, 52));
  const std::string before = folder_state(home.string());
  std::string extra;
  auto result =
      line.run({"-t", "2", c.sending ? "-p" : "-g", c.sending ? local : "F",
                c.sending ? "F" : local, line.device()},
               portfolio_peer({.folder = drive.path()}, &extra),
               {.environment = {"LD_PRELOAD=" VANTREL_FAILING_ALLOC,
                                "VANTREL_TEST_FAIL_ALLOC_EXACT=" + std::to_string(c.size)}});
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, c.status);
  EXPECT_TRUE(std::regex_match(result.err, failure_line(local, "out of memory", "\\+*\n?")))
      << result.err;
  EXPECT_EQ(folder_state(home.string()), before);
  expect_line_as_found(result, extra);
#endif
}

INSTANTIATE_TEST_SUITE_P(Ending, OutOfMemory,
                         ::testing::ValuesIn(std::vector<alloc_case>{
                             {"FetchBlockBuffer", false, 65535, 4},
                             {"FetchReadBuffer", false, 65536, 4},
                             {"SendSourceBuffer", true, 32769, 2},
                             {"SendReadBuffer", true, 65536, 4},
                         }),
                         case_name());

struct signal_case {
  std::string name;
  int signal;
};

class TerminatingSignal : public ::testing::TestWithParam<signal_case> {};

// Stops PID and returns once it is stopped.
void stop(pid_t pid) {
  kill(pid, SIGSTOP);
  for (char state = process_state(pid); state != 'T' && state != 't' && state != 'Z' && state;
       state = process_state(pid)) {
    std::this_thread::yield();
  }
}

TEST_P(TerminatingSignal, PutsTheLineBackAndLeavesNothingBehind) {
  const int signal = GetParam().signal;
  rig line(false);  // settings with echo, which must not send the Portfolio's bytes back
  const fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  const std::string dest = (home / "notes.txt").string();
  write_file(dest, "my notes\n");
  const std::string before = folder_state(home.string());
  std::string extra = "unset";
  auto result = line.run({"-g", "F", dest, line.device()}, [&](sim::endpoint& p, pid_t vantrel) {
    p.read(3);
    p.write(length_bytes(65535) + std::string(100, 'a'));
    // Input that is still pending when the signal is handled, written while vantrel is
    // stopped; little enough that the line holds it all. What comes after the run may be
    // echoed by the line's own settings, which is not the run's doing.
    stop(vantrel);
    p.write(std::string(2000, 'b'));
    kill(vantrel, signal);
    kill(vantrel, SIGCONT);
    extra = p.read_until_closed();
  });
  EXPECT_EQ(result.signal, signal);
  EXPECT_EQ(result.err, "vantrel: " + line.device() + ": interrupted" + restart_hint + "\n");
  EXPECT_EQ(folder_state(home.string()), before);
  expect_line_as_found(result, extra);
}

INSTANTIATE_TEST_SUITE_P(Ending, TerminatingSignal,
                         ::testing::ValuesIn(std::vector<signal_case>{
                             {"Alarm", SIGALRM},
                             {"User1", SIGUSR1},
                             {"User2", SIGUSR2},
                             {"VirtualAlarm", SIGVTALRM},
                             {"Profiling", SIGPROF},
                         }),
                         case_name());

struct old_transfer_case {
  std::string name;
  std::chrono::milliseconds pause;  // between the old transfer's blocks
};

class OldTransfer : public ::testing::TestWithParam<old_transfer_case> {};

// The user stopped a fetch and runs again at once, while the Portfolio still sends the old
// file with pauses between its blocks: the request waits until it has finished.
TEST_P(OldTransfer, IsWaitedOutBeforeTheRequest) {
  const auto pause = GetParam().pause;
  temp_dir drive;
  const std::string content = every_byte_value(3000, 53);
  write_file(drive / "F", content);
  rig line;
  const std::string dest = line.dir() / "new";
  bool early = false;
  // Under way before the run starts: its first block is already waiting.
  const std::string old_block = length_bytes(256) + std::string(256, 'O');
  ASSERT_EQ(write(line.line().master(), old_block.data(), old_block.size()),
            static_cast<ssize_t>(old_block.size()));
  auto result = line.run({"-g", "F", dest, line.device()}, [&](sim::endpoint& p, pid_t) {
    for (int block = 0; block < 6; ++block) {
      if (block > 0) p.write(old_block);
      std::this_thread::sleep_for(pause);
      early = early || p.has_input();
    }
    p.write(length_bytes(0));
    sim::portfolio({.folder = drive.path(), .cut = {1000}}, std::cerr).serve(p);
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(early) << "the request went out while the old transfer was still coming";
  EXPECT_TRUE(read_file(dest) == content) << "the old transfer was stored";
  EXPECT_EQ(result.err, marks(4));
}

INSTANTIATE_TEST_SUITE_P(Ending, OldTransfer,
                         ::testing::ValuesIn(std::vector<old_transfer_case>{
                             {"Pauses30ms", 30ms},
                             {"Pauses60ms", 60ms},
                             {"Pauses200ms", 200ms},
                         }),
                         case_name());

// Which way the line fails first.
enum class gone_way { reading, writing };

struct line_error_case {
  std::string name;
  bool sending;
  gone_way way;
  std::size_t after;    // the bytes that pass that way before the line fails
  bool linked = false;  // a fetch's destination has a second link, so it is written in place
  std::string err;      // DEV stands for the device
};

class LineError : public ::testing::TestWithParam<line_error_case> {};

// The line fails with an I/O error mid-transfer, as when a USB serial adapter is pulled out:
// one clear message with the system's text, the status of a failed line, no wait for the
// time-out, the user's files as they were and the line put back.
TEST_P(LineError, EndsTheRunCleanlyAndKeepsTheFiles) {
  const auto& c = GetParam();
  temp_dir drive;
  const std::string content = every_byte_value(600, 61);
  write_file(drive / "F", content);
  // Cooked, so that the settings put back differ from the run's, but without echo: what the
  // Portfolio still sends once the run has put the line back must not come back to it.
  rig line(false);
  termios cooked{};
  ASSERT_EQ(tcgetattr(line.line().holder(), &cooked), 0);
  cooked.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_EQ(tcsetattr(line.line().holder(), TCSANOW, &cooked), 0);
  const fs::path home = line.dir().path() / "home";
  fs::create_directory(home);
  const std::string local = (home / "local").string();
  const std::string original = c.sending ? content : every_byte_value(1000, 62);
  write_file(local, original);
  if (c.linked) fs::create_hard_link(local, home / "other-name");
  const std::string before = folder_state(home.string());
  std::string extra;
  auto result = line.run(
      {"-t", "30", c.sending ? "-p" : "-g", c.sending ? local : "F", c.sending ? "F" : local,
       line.device()},
      portfolio_peer({.folder = drive.path(), .cut = {300}}, &extra),
      {.environment = {preload(VANTREL_FAILING_LINE), "VANTREL_TEST_LINE_DEVICE=" + line.device(),
                       std::string(c.way == gone_way::reading ? "VANTREL_TEST_LINE_READ_LIMIT="
                                                              : "VANTREL_TEST_LINE_WRITE_LIMIT=") +
                           std::to_string(c.after)}});
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 3);
  std::string err = c.err;
  err.replace(err.find("DEV"), 3, line.device());
  EXPECT_EQ(result.err, err);
  EXPECT_TRUE(read_file(local) == original);
  EXPECT_EQ(folder_state(home.string()), before);
  expect_line_as_found(result, extra);
}

// A fetch answer here: the length and 300 bytes, twice, then the end block. A send: the
// request of 5 bytes, then blocks of a marker and 256 bytes, 88 in the last.
INSTANTIATE_TEST_SUITE_P(
    Ending, LineError,
    ::testing::ValuesIn(std::vector<line_error_case>{
        {"FetchInTheRequest", false, gone_way::writing, 1, false,
         "vantrel: DEV: Input/output error after 0 bytes of the file" + restart_hint + "\n"},
        {"FetchBeforeTheAnswer", false, gone_way::reading, 0, false,
         "vantrel: DEV: Input/output error after 0 bytes of the file" + restart_hint + "\n"},
        {"FetchInTheFirstLength", false, gone_way::reading, 1, false,
         "vantrel: DEV: Input/output error after 0 bytes of the file" + restart_hint + "\n"},
        {"FetchMidBlock", false, gone_way::reading, 2 + 100, false,
         "vantrel: DEV: Input/output error after 100 bytes of the file" + restart_hint + "\n"},
        {"FetchMidBlockIntoALinkedFile", false, gone_way::reading, 2 + 300 + 2 + 100, true,
         "+\nvantrel: DEV: Input/output error after 400 bytes of the file" + restart_hint + "\n"},
        {"FetchBeforeTheEndBlock", false, gone_way::reading, 604, false,
         "++\nvantrel: DEV: Input/output error after 600 bytes of the file" + restart_hint + "\n"},
        {"FetchInTheEndBlock", false, gone_way::reading, 605, false,
         "++\nvantrel: DEV: Input/output error after 600 bytes of the file" + restart_hint + "\n"},
        {"SendInTheRequest", true, gone_way::writing, 2, false,
         "vantrel: DEV: Input/output error after 0 of 600 bytes sent" + restart_hint + "\n"},
        {"SendBeforeTheReadyByte", true, gone_way::reading, 0, false,
         "vantrel: DEV: Input/output error after 0 of 600 bytes sent" + restart_hint + "\n"},
        {"SendMidBlock", true, gone_way::writing, 5 + 100, false,
         "vantrel: DEV: Input/output error after 0 of 600 bytes sent" + restart_hint + "\n"},
        {"SendBeforeTheSecondReadyByte", true, gone_way::reading, 1, false,
         "+\nvantrel: DEV: Input/output error after 256 of 600 bytes sent" + restart_hint + "\n"},
        {"SendInTheLastBlock", true, gone_way::writing, 5 + 2 * 257 + 10, false,
         "++\nvantrel: DEV: Input/output error after 512 of 600 bytes sent" + restart_hint + "\n"},
    }),
    case_name());

// The file is whole once the end block is in: a Portfolio that hangs up right after it,
// while the file is still being stored, ends nothing short of success.
TEST(Ending, HangUpAfterTheEndBlockIsNoFailure) {
  rig line;
  const std::string dest = line.dir() / "notes.txt";
  write_file(dest, "old");
  // Written in place, from memory: the store takes long enough for the hang-up to land in it.
  std::filesystem::create_hard_link(dest, line.dir() / "other-name");
  const std::string content = every_byte_value(8 << 20, 54);
  auto result = line.run({"-g", "F", dest, line.device()}, [&](sim::endpoint& p, pid_t) {
    p.read(3);
    for (std::size_t at = 0; at < content.size(); at += 65535) {
      std::string_view block = std::string_view(content).substr(at, 65535);
      p.write(length_bytes(block.size()));
      p.write(block);
    }
    p.write(length_bytes(0));
    p.hang_up();
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, marks(content.size() / 65535 + 2));
  EXPECT_TRUE(read_file(dest) == content);
}

}  // namespace
}  // namespace vantrel::test
