// End-to-end tests of the time-outs: runs of the built vantrel on a pseudo-terminal.
// A Portfolio that is silent, holds the line or is still sending: the run ends in time with
// one clear message, stores nothing and gives the line back.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "preload.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

const std::string no_answer_hint =
    "; is the transfer program running and waiting on the Portfolio, at the port's speed, with "
    "the cable in?";

struct silence_case {
  std::string name;
  bool sending;
  std::size_t size;
  sim::portfolio_options faults;  // the folder is filled in
  std::string err;                // DEV stands for the device
};

class Silence : public ::testing::TestWithParam<silence_case> {};

TEST_P(Silence, EndsAfterTheTimeOutWithTheLineRestored) {
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "F", every_byte_value(c.size));
  sim::portfolio_options options = c.faults;
  options.folder = drive.path();
  options.cut = {300};

  rig line(false);
  std::string local = line.dir() / "local";
  write_file(local, c.sending ? every_byte_value(c.size) : "keep me");
  std::string before = folder_state(line.dir().path());
  std::vector<std::string> args = {
      "-t",         "1", c.sending ? "-p" : "-g", c.sending ? local : "F", c.sending ? "F" : local,
      line.device()};
  auto result = line.run(args, portfolio_peer(options), {.out = "/dev/null", .err = ""});
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 3);
  std::string err = c.err;
  err.replace(err.find("DEV"), 3, line.device());
  EXPECT_EQ(result.err, err);
  EXPECT_GE(result.elapsed, 1s) << "gave up before the time-out";
  EXPECT_LT(result.elapsed, 15s) << "did not keep to the time-out";
  ASSERT_TRUE(result.settings_before && result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
  std::filesystem::remove(line.dir() / ".stderr");
  EXPECT_EQ(folder_state(line.dir().path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    TimeOut, Silence,
    ::testing::ValuesIn(std::vector<silence_case>{
        {"FetchSilentAfterRequest",
         false,
         1000,
         {.quiet_after_bytes = 0},
         "vantrel: DEV: no answer from the Portfolio for 1 s after 0 bytes of the file" +
             no_answer_hint + "\n"},
        {"FetchSilentAfterTheLength",
         false,
         1000,
         {.quiet_after_bytes = 2},
         "vantrel: DEV: no answer from the Portfolio for 1 s after 0 bytes of the file" +
             restart_hint + "\n"},
        {"FetchSilentAfterOneByte",
         false,
         1000,
         {.quiet_after_bytes = 3},
         "vantrel: DEV: no answer from the Portfolio for 1 s after 1 byte of the file" +
             restart_hint + "\n"},
        {"FetchSilentMidBlock",
         false,
         1000,
         {.quiet_after_bytes = 2 + 300 + 2 + 100},
         "+\nvantrel: DEV: no answer from the Portfolio for 1 s after 400 bytes of the file" +
             restart_hint + "\n"},
        {"FetchSilentBeforeTheEndBlock",
         false,
         600,
         {.quiet_after_bytes = 604},
         "++\nvantrel: DEV: no answer from the Portfolio for 1 s after 600 bytes of the file" +
             restart_hint + "\n"},
        {"SendSilentBeforeTheFirstReadyByte",
         true,
         1000,
         {.quiet_after_blocks = 0},
         "vantrel: DEV: no answer from the Portfolio for 1 s after 0 of 1000 bytes sent" +
             no_answer_hint + "\n"},
        {"SendSilentAfterTwoBlocks",
         true,
         1000,
         {.quiet_after_blocks = 2},
         "++\nvantrel: DEV: no answer from the Portfolio for 1 s after 512 of 1000 bytes sent" +
             restart_hint + "\n"},
    }),
    case_name());

TEST(TimeOut, BytesOtherThanReadyAreNoAnswer) {
  rig line;
  write_file(line.dir() / "s", "abc");
  auto result = line.run({"--timeout=1", "-p", line.dir() / "s", "S", line.device()},
                         [&](sim::endpoint& peer, pid_t) {
                           peer.read(5);
                           // Noise every 100 ms, well inside the time-out, and never a ready byte.
                           for (int i = 0; i < 100; ++i) {
                             peer.write("0\r\n");
                             std::this_thread::sleep_for(100ms);
                           }
                         });
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, "vantrel: " + line.device() +
                            ": no answer from the Portfolio for 1 s after 0 of 3 bytes sent" +
                            restart_hint + "\n");
  EXPECT_LT(result.elapsed, 15s);
}

TEST(TimeOut, ZeroWaitsForEver) {
  rig line;
  bool alive_after_wait = false;
  auto result = line.run({"-t", "0", "-g", "F", line.dir() / "x", line.device()},
                         [&](sim::endpoint& peer, pid_t vantrel) {
                           peer.read(3);
                           // Longer than the shortest time-out that can be given.
                           std::this_thread::sleep_for(1500ms);
                           const char state = process_state(vantrel);
                           alive_after_wait = state != 0 && state != 'Z';
                           kill(vantrel, SIGTERM);
                           peer.read_until_closed();
                         });
  EXPECT_TRUE(alive_after_wait);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.err, "vantrel: " + line.device() + ": interrupted" + restart_hint + "\n");
}

struct held_case {
  std::string name;
  bool sending;
  std::size_t blocks_first;  // blocks the Portfolio takes before it holds the line
  std::string err;
};

class HeldOutput : public ::testing::TestWithParam<held_case> {};

TEST_P(HeldOutput, EndsAfterTheTimeOutAndRestoresAtOnce) {
  const auto& c = GetParam();
  rig line(false);
  std::string local = line.dir() / "local";
  write_file(local, c.sending ? std::string(1000, 'h') : "keep me");
  if (c.blocks_first == 0) line.line().hold_device_output();
  std::vector<std::string> args = {
      "-t",         "1", c.sending ? "-p" : "-g", c.sending ? local : "F", c.sending ? "F" : local,
      line.device()};
  auto result = line.run(args, [&](sim::endpoint& peer, pid_t) {
    if (c.blocks_first == 0) return;
    peer.read(5);
    for (std::size_t i = 0; i < c.blocks_first; ++i) {
      peer.write(" ");
      peer.read(257);
    }
    peer.hold_output();
    peer.write(" ");
  });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.err, c.err.substr(0, c.err.find("DEV")) + line.device() +
                            c.err.substr(c.err.find("DEV") + 3));
  EXPECT_LT(result.elapsed, 15s) << "the restore waited for output that could not drain";
  ASSERT_TRUE(result.settings_before && result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
  if (!c.sending) {
    EXPECT_EQ(read_file(local), "keep me");
  }
}

INSTANTIATE_TEST_SUITE_P(
    TimeOut, HeldOutput,
    ::testing::ValuesIn(std::vector<held_case>{
        {"FetchRequestHeld", false, 0,
         "vantrel: DEV: the line took no output for 1 s after 0 bytes of the file" + restart_hint +
             "\n"},
        {"SendRequestHeld", true, 0,
         "vantrel: DEV: the line took no output for 1 s after 0 of 1000 bytes sent" + restart_hint +
             "\n"},
        // The second block never left: it gets no mark.
        {"SendBlockHeld", true, 1,
         "+\nvantrel: DEV: the line took no output for 1 s after 256 of 1000 bytes sent" +
             restart_hint + "\n"},
    }),
    case_name());

const std::string no_cts_hint = "; is hardware flow control on without CTS from the cable?";

// Where the line holds the run's output: in the driver, which took it but never sends it
// (a preload makes the output seem to wait there), or before the driver, which takes none.
enum class held_where { driver, before_driver };

struct flow_control_case {
  std::string name;
  bool sending;
  held_where where;
  bool hardware_flow_control;  // CRTSCTS on the line when the run starts
  std::string err;             // DEV stands for the device
};

class HeldByFlowControl : public ::testing::TestWithParam<flow_control_case> {};

// A line with hardware flow control holds the output for want of CTS, as a cable without
// that wire does: the run ends at the time-out with a hint at the cause, drops the output
// rather than wait for it again, and gives the line back with its flow control.
TEST_P(HeldByFlowControl, EndsWithTheHintAndRestoresTheLine) {
  const auto& c = GetParam();
  rig line(false);
  termios chosen{};
  ASSERT_EQ(tcgetattr(line.line().holder(), &chosen), 0);
  if (c.hardware_flow_control) {
    chosen.c_cflag |= CRTSCTS;
  } else {
    chosen.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
  }
  ASSERT_EQ(tcsetattr(line.line().holder(), TCSANOW, &chosen), 0);
  temp_dir drive;
  std::string local = line.dir() / "local";
  write_file(local, c.sending ? every_byte_value(600, 7) : "keep me");
  const std::string before = folder_state(line.dir().path());
  run_options options{.out = "/dev/null"};
  if (c.where == held_where::driver) {
    // Longer than the run may take: only dropping the output ends the wait for it.
    options.environment = {preload(VANTREL_SLOW_DRAIN), "VANTREL_TEST_DRAIN_MS=100000"};
  } else {
    line.line().hold_device_output();
  }
  std::string extra;
  peer_fn peer = portfolio_peer({.folder = drive.path()}, &extra);
  if (!c.sending) {
    // The request reaches the test, but on a real line it would still wait in the driver:
    // no answer comes.
    peer = [&extra](sim::endpoint& portfolio, pid_t) {
      portfolio.read(3);
      extra = portfolio.read_until_closed();
    };
    if (c.where == held_where::before_driver) peer = {};
  }
  auto result = line.run({"-t", "1", c.sending ? "-p" : "-g", c.sending ? local : "F",
                          c.sending ? "F" : local, line.device()},
                         peer, options);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 3);
  std::string err = c.err;
  err.replace(err.find("DEV"), 3, line.device());
  EXPECT_EQ(result.err, err);
  std::filesystem::remove(line.dir() / ".stderr");
  EXPECT_EQ(folder_state(line.dir().path()), before);
  ASSERT_TRUE(result.settings_before);
  EXPECT_EQ(result.settings_before->c_cflag & CRTSCTS, chosen.c_cflag & CRTSCTS);
  expect_line_as_found(result, extra);
}

INSTANTIATE_TEST_SUITE_P(
    TimeOut, HeldByFlowControl,
    ::testing::ValuesIn(std::vector<flow_control_case>{
        {"FetchRequestInTheDriver", false, held_where::driver, true,
         "vantrel: DEV: the line held its output for 1 s after 0 bytes of the file" + no_cts_hint +
             "\n"},
        {"SendLastBlockInTheDriver", true, held_where::driver, true,
         "+++\nvantrel: DEV: the line held its output for 1 s after 512 of 600 bytes sent" +
             no_cts_hint + "\n"},
        {"FetchRequestNotTaken", false, held_where::before_driver, true,
         "vantrel: DEV: the line took no output for 1 s after 0 bytes of the file" + no_cts_hint +
             "\n"},
        {"SendRequestNotTaken", true, held_where::before_driver, true,
         "vantrel: DEV: the line took no output for 1 s after 0 of 600 bytes sent" + no_cts_hint +
             "\n"},
        // Without flow control something else holds the line: no word of CTS.
        {"FetchRequestInTheDriverWithoutFlowControl", false, held_where::driver, false,
         "vantrel: DEV: the line held its output for 1 s after 0 bytes of the file" + restart_hint +
             "\n"},
        {"SendRequestNotTakenWithoutFlowControl", true, held_where::before_driver, false,
         "vantrel: DEV: the line took no output for 1 s after 0 of 600 bytes sent" + restart_hint +
             "\n"},
    }),
    case_name());

// How long a line must stay quiet before the request when it has heard from an old transfer.
constexpr auto old_transfer_quiet = 500ms;
// At 1200 baud, how long a line that has heard nothing must stay quiet.
constexpr auto quiet_at_1200 = 183ms;

// The test's own writer, watched: the longest that the line may have stayed quiet between
// its writes. On a busy machine the writer may pause longer than it meant to; a run where it
// paused as long as the line's window proves nothing and is made again.
class paced_writer {
 public:
  explicit paced_writer(sim::endpoint& peer) : peer_(peer) {}
  // Writes BYTES; the quiet before them counts from START (by default the last write's
  // start) and must stay under WINDOW.
  void write(const std::string& bytes, std::chrono::steady_clock::duration window,
             std::optional<std::chrono::steady_clock::time_point> start = std::nullopt) {
    const auto before = std::chrono::steady_clock::now();
    peer_.write(bytes);
    const auto from = start ? *start : last_;
    if (from != std::chrono::steady_clock::time_point{} &&
        std::chrono::steady_clock::now() - from >= window) {
      kept_pace_ = false;
    }
    last_ = before;
  }
  bool kept_pace() const { return kept_pace_; }

 private:
  sim::endpoint& peer_;
  std::chrono::steady_clock::time_point last_{};
  bool kept_pace_ = true;
};

// How often a run whose writer lost its pace is made again.
constexpr int attempts = 5;

struct stale_case {
  std::string name;
  bool sending;
  bool streaming;  // the Portfolio is still sending when the run starts; else it is all waiting
  // Nothing is waiting when the run starts: the old transfer is first heard while the line
  // settles, and then pauses longer than the short window between its blocks.
  bool first_heard_in_settle = false;
};

class StaleInput : public ::testing::TestWithParam<stale_case> {};

// Left from an earlier transfer: block lengths, data and ready bytes.
const std::string earlier = length_bytes(5) + "STALE" + "   " + length_bytes(0);

// Waits until vantrel, PID, sleeps with nothing to read on LINE; returns when it was last
// seen otherwise, so the time since is at least how long it has slept.
std::chrono::steady_clock::time_point until_asleep(sim::pseudo_terminal& line, pid_t pid) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    const auto seen = std::chrono::steady_clock::now();
    if (!line.device_has_input() && process_state(pid) == 'S') return seen;
    if (seen >= until) throw std::runtime_error("vantrel never waited");
    std::this_thread::sleep_for(1ms);
  }
}

TEST_P(StaleInput, IsNeverTakenAsTheAnswer) {
  const auto& c = GetParam();
  temp_dir drive;
  std::string content = every_byte_value(700, 3);
  write_file(drive / "F", content);
  for (int attempt = 1;; ++attempt) {
    rig line;
    // Bytes already waiting before vantrel starts.
    const int waiting = c.first_heard_in_settle ? 0 : 20;
    for (int i = 0; i < waiting; ++i)
      ASSERT_GT(write(line.line().master(), earlier.data(), earlier.size()), 0);
    std::string local = line.dir() / "local";
    if (c.sending) write_file(local, content);
    bool early_block = false;
    bool early_request = false;
    bool served = false;
    bool kept_pace = true;
    // At 1200 baud the line must be quiet for 183 ms, far longer than the pauses of the
    // Portfolio below, however loaded the machine.
    auto result =
        line.run({"-b", "1200", c.sending ? "-p" : "-g", c.sending ? local : "F",
                  c.sending ? "F" : local, line.device()},
                 [&](sim::endpoint& peer, pid_t vantrel) {
                   if (c.first_heard_in_settle) {
                     // The run settles the line, which has been quiet; the old transfer
                     // starts within the short window, then pauses longer than it.
                     paced_writer writer(peer);
                     writer.write(earlier, quiet_at_1200, until_asleep(line.line(), vantrel));
                     for (int i = 0; i < 3; ++i) {
                       std::this_thread::sleep_for(300ms);
                       early_request = early_request || peer.has_input();
                       writer.write(earlier, old_transfer_quiet);
                     }
                     kept_pace = writer.kept_pace();
                   }
                   if (c.streaming) {
                     // Still sending the rest of the earlier transfer for a while after the
                     // start.
                     for (int i = 0; i < 100; ++i) {
                       peer.write(earlier);
                       std::this_thread::sleep_for(2ms);
                     }
                   }
                   if (!c.sending) {
                     sim::portfolio drive_side({.folder = drive.path(), .cut = {256}}, std::cerr);
                     drive_side.serve(peer);
                     served = true;
                     return;
                   }
                   std::string header = peer.read(5);
                   // A block released by a stale ready byte is on its way once vantrel waits.
                   wait_until_waiting(line.line(), vantrel);
                   early_block = peer.has_input();
                   for (int i = 0; i < 3; ++i) {
                     peer.write(" ");
                     peer.read(1 + std::min<std::size_t>(256, 700 - 256 * i));
                   }
                   served = true;
                 });
    if (!kept_pace && attempt < attempts) continue;
    ASSERT_TRUE(kept_pace) << "the test's writer never kept its pace in " << attempts << " runs";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(early_block) << "a stale ready byte released a block";
    EXPECT_FALSE(early_request) << "the request went out while the old transfer was coming";
    EXPECT_TRUE(served) << "the run did not wait for the Portfolio's own answer";
    if (!c.sending) {
      EXPECT_TRUE(read_file(local) == content) << "stale bytes were stored";
    }
    EXPECT_EQ(result.err, marks(c.sending ? 3 : 4));
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(TimeOut, StaleInput,
                         ::testing::ValuesIn(std::vector<stale_case>{
                             {"FetchAfterWaitingBytes", false, false},
                             {"FetchWhileStillSending", false, true},
                             {"SendAfterWaitingBytes", true, false},
                             {"SendWhileStillSending", true, true},
                             {"FetchFirstHeardWhileSettling", false, false, true},
                             {"SendFirstHeardWhileSettling", true, false, true},
                         }),
                         case_name());

struct busy_case {
  std::string name;
  std::string burst;                 // what the Portfolio keeps sending
  std::chrono::milliseconds pause;   // after each burst
  std::vector<std::string> options;  // for vantrel
};

class StillSending : public ::testing::TestWithParam<busy_case> {};

// Bytes that keep coming, in quick bursts or as an old transfer's blocks with pauses shorter
// than the wait for one, never let the request out; the run ends at the time-out with
// nothing stored and nothing sent.
TEST_P(StillSending, IsReportedAndNothingGoesOut) {
  const auto& c = GetParam();
  for (int attempt = 1;; ++attempt) {
    rig line;
    std::string dest = line.dir() / "x";
    write_file(dest, "keep me");
    // Under way before the run starts: its first burst is already waiting.
    ASSERT_EQ(write(line.line().master(), c.burst.data(), c.burst.size()),
              static_cast<ssize_t>(c.burst.size()));
    std::string on_line = "unset";
    bool kept_pace = true;
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-t", "1", "-g", "F", dest, line.device()});
    auto result = line.run(args, [&](sim::endpoint& peer, pid_t) {
      paced_writer writer(peer);
      try {
        for (auto start = std::chrono::steady_clock::now();
             std::chrono::steady_clock::now() - start < 20s;) {
          std::this_thread::sleep_for(c.pause);
          writer.write(c.burst, old_transfer_quiet);
        }
      } catch (const sim::line_closed&) {
      }
      kept_pace = writer.kept_pace();
      on_line = peer.read_until_closed();
    });
    if (!kept_pace && attempt < attempts) continue;
    ASSERT_TRUE(kept_pace) << "the test's writer never kept its pace in " << attempts << " runs";
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "vantrel: " + line.device() +
                              ": the Portfolio is still sending; let it finish or restart its "
                              "transfer program\n");
    EXPECT_EQ(on_line, "");
    EXPECT_EQ(read_file(dest), "keep me");
    EXPECT_LT(result.elapsed, 15s);
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    TimeOut, StillSending,
    ::testing::ValuesIn(std::vector<busy_case>{
        {"QuickBursts", earlier, 2ms, {"-b", "1200"}},
        {"OldTransferWithPauses", length_bytes(256) + std::string(256, 'O'), 100ms, {}},
    }),
    case_name());

}  // namespace
}  // namespace vantrel::test
