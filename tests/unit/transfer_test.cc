// In-process tests of the transfers' core: a whole fetch and a whole send on a line made of a
// socket pair, and again on a fake serial port in memory, with a thread of the test's as the
// Portfolio. No process is started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_serial_port.h"
#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/console/console.h"
#include "link/line/link_streams.h"
#include "link/path/file_identity_posix.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/store/destination_posix.h"
#include "link/stream/fd_stream_posix.h"
#include "link/trace/trace.h"
#include "link/transfer/exchange.h"
#include "link/transfer/fetch.h"
#include "link/transfer/protocol.h"
#include "link/transfer/run_context.h"
#include "link/transfer/send.h"
#include "link/transfer/text_destination.h"
#include "rig.h"
#include "socket_line.h"

namespace vantrel {
namespace {

using test::failure_of;
using test::length_bytes;
using test::peer_end;
using test::socket_line;

// A fault that leaves the host waiting ends in a failure, never in a hung test.
constexpr std::chrono::seconds line_timeout{60};
// The wait for a Portfolio that falls silent: the smallest time-out the command line allows.
constexpr std::chrono::seconds silent_timeout{1};

// What the line of a case is made of.
enum class line_kind { socket_pair, fake_port };

// Each of CASES on a socket pair, and again on a fake serial port.
template <class Case>
std::vector<Case> on_each_line(const std::vector<Case>& cases) {
  std::vector<Case> all;
  for (const Case& c : cases) {
    all.push_back(c);
    Case fake = c;
    fake.line = line_kind::fake_port;
    fake.name += "OnAFakePort";
    all.push_back(fake);
  }
  return all;
}

// A line of KIND with TIMEOUT and PEER as the Portfolio, and the device that a destination
// must not be (none for the fake port).
struct made_line {
  std::unique_ptr<test::test_line> wire;
  struct stat device {};
};

made_line make_line(line_kind kind, std::chrono::seconds timeout,
                    std::function<void(peer_end&)> peer) {
  made_line made;
  if (kind == line_kind::fake_port) {
    made.wire = std::make_unique<test::fake_line>(timeout, std::move(peer));
    return made;
  }
  auto socket = std::make_unique<socket_line>(timeout, std::move(peer));
  EXPECT_EQ(fstat(socket->host_fd(), &made.device), 0);
  made.wire = std::move(socket);
  return made;
}

std::string request(char command, const std::string& name) {
  return std::string(1, command) + static_cast<char>(name.size()) + name;
}

struct fetch_case {
  std::string name;
  std::size_t size;                  // of the file on the Portfolio
  std::vector<std::size_t> blocks;   // the answer's block sizes, used in turn
  std::optional<std::size_t> cut{};  // the Portfolio hangs up after this many file bytes
  std::string reason{};              // of the failure, when it is cut
  // DOS text on the Portfolio instead, fetched through the conversion, and what is stored.
  std::optional<std::string> dos{};
  std::string host{};
  bool silent = false;  // at the cut, the Portfolio stays on the line but sends nothing more
  line_kind line = line_kind::socket_pair;
};

class FetchCore : public ::testing::TestWithParam<fetch_case> {};

// The request goes out as the protocol has it, the blocks land in the file in order, and an
// answer cut short, or one that stops coming, fails against the line and leaves no file.
TEST_P(FetchCore, StoresTheBlocksOrFailsOnACutAnswer) {
  const auto& c = GetParam();
  const std::string name = "C:\\DATA.BIN";
  const std::string content = c.dos ? *c.dos : test::every_byte_value(c.size, 7);
  std::string asked;
  const auto end_at_the_cut = [&](peer_end& portfolio) {
    if (c.silent) {
      portfolio.fall_silent();
    } else {
      portfolio.hang_up();
    }
  };
  made_line made =
      make_line(c.line, c.silent ? silent_timeout : line_timeout, [&](peer_end& portfolio) {
        asked = portfolio.read(2 + name.size());
        std::size_t at = 0;
        for (std::size_t i = 0; at < content.size(); ++i) {
          const std::size_t length = std::min(c.blocks[i % c.blocks.size()], content.size() - at);
          std::string block = length_bytes(length) + content.substr(at, length);
          if (c.cut && at + length > *c.cut) {
            portfolio.write(block.substr(0, 2 + *c.cut - at));
            end_at_the_cut(portfolio);
            return;
          }
          if (!portfolio.write(block)) return;
          at += length;
        }
        if (c.cut) {
          portfolio.write(length_bytes(0).substr(0, 1));
          end_at_the_cut(portfolio);
          return;
        }
        portfolio.write(length_bytes(0));
      });
  test::test_line& wire = *made.wire;

  test::temp_dir dir;
  const std::string path = dir / "data.bin";
  fd_stream file;
  outcome_hold final;
  interrupt::scope interrupts;
  console display({.quiet = true});
  line_trace trace;
  auto dest = open_destination(path, identity_of(made.device), file);
  text_destination converted(*dest);
  destination& local = c.dos ? static_cast<destination&>(converted) : *dest;
  const auto failed = failure_of([&] {
    fetch_over_line(wire.line(), name, local, {display, final, trace});
  });
  dest.reset();
  wire.finish();

  EXPECT_EQ(asked, request('g', name));
  if (!c.cut) {
    ASSERT_FALSE(failed) << failed->object << ": " << failed->reason;
    EXPECT_TRUE(test::read_file(path) == (c.dos ? c.host : content));
    return;
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->object, "line");
  EXPECT_EQ(failed->reason, c.reason + std::string(restart_hint));
  EXPECT_EQ(failed->status, exit_status::link);
  EXPECT_EQ(test::folder_state(dir.path().string()), "");
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, FetchCore,
    ::testing::ValuesIn(on_each_line(std::vector<fetch_case>{
        {"EmptyFile", 0, {1}},
        {"OneByte", 1, {65535}},
        {"OneFullBlock", 65535, {65535}},
        {"BlocksOfEverySize", 70000, {1, 255, 256, 4097, 65535}},
        {"LargerThanOneBlock", 200000, {65535}},
        {"CutAfterALength", 300, {256}, 256, "end of input after 256 bytes of the file"},
        {"CutInsideABlock", 70000, {65535}, 65600, "end of input after 65600 bytes of the file"},
        {"CutInsideTheEndBlocksLength", 10, {65535}, 10, "end of input after 10 bytes of the file"},
        {"CutBeforeAnyBlock", 1000, {500}, 0, "end of input after 0 bytes of the file"},
        {"TextCrLfAcrossBlocks", 0, {3}, {}, {}, "ab\r\ncd\r\n\r\n", "ab\ncd\n\n"},
        {"TextCtrlZAloneInTheEndBlock", 0, {4}, {}, {}, "a\r\nb\x1A", "a\nb"},
        {"TextCtrlZInTheMiddleKept", 0, {2}, {}, {}, "a\x1A\r\nb", "a\x1A\nb"},
        {"TextLoneCrAtTheEnd", 0, {65535}, {}, {}, "a\r", "a\r"},
        {"SilentInsideABlock",
         1000,
         {500},
         700,
         "no answer from the Portfolio for 1 s after 700 bytes of the file",
         {},
         {},
         true},
        {"SilentBeforeTheEndBlock",
         500,
         {500},
         500,
         "no answer from the Portfolio for 1 s after 500 bytes of the file",
         {},
         {},
         true},
    })),
    test::case_name());

struct send_case {
  std::string name;
  std::size_t size;                         // of the file sent
  std::size_t noise = 0;                    // bytes before each ready byte
  std::optional<std::size_t> blocks_cut{};  // the Portfolio hangs up after this many blocks
  std::string reason{};                     // of the failure, when it is cut
  bool silent = false;  // at the cut, the Portfolio stays on the line but sends nothing more
  line_kind line = line_kind::socket_pair;
};

class SendCore : public ::testing::TestWithParam<send_case> {};

// The request carries the size, each block follows a ready byte with its marker, at most 256
// bytes, and a Portfolio that goes away fails the send against the line.
TEST_P(SendCore, SendsTheBlocksOrFailsWhenThePortfolioGoes) {
  const auto& c = GetParam();
  const std::string name = "C:\\SENT.BIN";
  const std::string content = test::every_byte_value(c.size, 11);
  std::string asked;
  std::string received;
  std::size_t blocks = 0;
  made_line made =
      make_line(c.line, c.silent ? silent_timeout : line_timeout, [&](peer_end& portfolio) {
        asked = portfolio.read(4 + name.size());
        while (received.size() < content.size()) {
          if (c.blocks_cut && blocks == *c.blocks_cut) {
            if (c.silent) {
              portfolio.fall_silent();
            } else {
              portfolio.hang_up();
            }
            return;
          }
          if (!portfolio.write(std::string(c.noise, '\x21') + "\x20")) return;
          const std::size_t length = std::min<std::size_t>(256, content.size() - received.size());
          const std::string block = portfolio.read(1 + length);
          if (block.size() != 1 + length || block[0] != '0') return;
          received += block.substr(1);
          ++blocks;
        }
      });
  test::test_line& wire = *made.wire;

  outcome_hold final;
  interrupt::scope interrupts;
  console display({.quiet = true});
  line_trace trace;
  const auto failed = failure_of([&] {
    send_over_line(wire.line(), name, content, {display, final, trace});
  });
  wire.finish();

  EXPECT_EQ(asked, request('p', name) + length_bytes(c.size));
  if (!c.blocks_cut) {
    ASSERT_FALSE(failed) << failed->object << ": " << failed->reason;
    EXPECT_EQ(blocks, (c.size + 255) / 256);
    EXPECT_TRUE(received == content);
    return;
  }
  ASSERT_TRUE(failed);
  EXPECT_EQ(blocks, *c.blocks_cut);
  EXPECT_EQ(failed->object, "line");
  EXPECT_EQ(failed->reason, c.reason + std::string(restart_hint));
  EXPECT_EQ(failed->status, exit_status::link);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, SendCore,
    ::testing::ValuesIn(on_each_line(std::vector<send_case>{
        {"EmptyFile", 0},
        {"OneByte", 1},
        {"OneFullBlock", 256},
        {"OneByteIntoTheSecondBlock", 257},
        {"LargestFile", max_file_size},
        {"NoiseBeforeEachReadyByte", 1000, 3},
        {"GoneBeforeTheFirstBlock", 600, 0, 0, "end of input after 0 of 600 bytes sent"},
        {"GoneAfterTwoBlocks", 600, 0, 2, "end of input after 512 of 600 bytes sent"},
        {"SilentAfterTwoBlocks", 600, 0, 2,
         "no answer from the Portfolio for 1 s after 512 of 600 bytes sent", true},
    })),
    test::case_name());

// One of several exchanges in a row on one line: a fetch or a send of CONTENT, after whose
// answer the Portfolio sends STALE in the same write as the answer's end, so that the host
// reads it ahead with the answer.
struct exchange_step {
  bool send = false;
  std::string content;
  std::string stale{};
};

struct exchanges_case {
  std::string name;
  std::vector<exchange_step> steps;  // the last one with nothing stale after it
  line_kind line = line_kind::socket_pair;
};

class ExchangesInARow : public ::testing::TestWithParam<exchanges_case> {};

// How many of the terminating signals this thread holds back.
std::size_t terminating_signals_held() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::size_t held = 0;
  for (int s : terminating_signal_numbers) held += sigismember(&mask, s) == 1 ? 1 : 0;
  return held;
}

std::string name_of_step(std::size_t step) { return "C:\\FILE" + std::to_string(step) + ".BIN"; }

// Exchanges one after another on the same line, as one process may make them: each is exact,
// what the Portfolio sent after one answer is not taken for the next one's, and each holds
// the signals back from its outcome until its hold ends, no longer.
TEST_P(ExchangesInARow, EachIsExactOnTheSameLine) {
  const auto& steps = GetParam().steps;
  std::vector<std::string> asked(steps.size());
  std::vector<std::string> sent(steps.size());
  made_line made = make_line(GetParam().line, line_timeout, [&](peer_end& portfolio) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const exchange_step& step = steps[i];
      const std::string name = name_of_step(i);
      if (!step.send) {
        asked[i] = portfolio.read(2 + name.size());
        const std::string answer =
            length_bytes(step.content.size()) + step.content + length_bytes(0) + step.stale;
        if (!portfolio.write(answer)) return;
        continue;
      }
      asked[i] = portfolio.read(4 + name.size());
      for (std::size_t at = 0; at < step.content.size(); at += 256) {
        const std::size_t length = std::min<std::size_t>(256, step.content.size() - at);
        const bool last = at + length == step.content.size();
        if (!portfolio.write(std::string(1, ' ') + (last ? step.stale : std::string()))) return;
        const std::string block = portfolio.read(1 + length);
        if (block.size() != 1 + length || block[0] != '0') return;
        sent[i] += block.substr(1);
      }
    }
    portfolio.hang_up();
  });
  test::test_line& wire = *made.wire;

  test::temp_dir dir;
  interrupt::scope interrupts;
  console display({.quiet = true});
  line_trace trace;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("exchange " + std::to_string(i + 1));
    const exchange_step& step = steps[i];
    const std::string path = dir / ("file" + std::to_string(i));
    {
      outcome_hold final;
      const run_context run{display, final, trace};
      std::optional<failure> failed;
      if (step.send) {
        failed =
            failure_of([&] { send_over_line(wire.line(), name_of_step(i), step.content, run); });
      } else {
        fd_stream file;
        const auto dest = open_destination(path, identity_of(made.device), file);
        failed = failure_of([&] { fetch_over_line(wire.line(), name_of_step(i), *dest, run); });
      }
      ASSERT_FALSE(failed) << failed->object << ": " << failed->reason;
      EXPECT_EQ(terminating_signals_held(), std::size(terminating_signal_numbers))
          << "not held from the outcome on";
    }
    EXPECT_EQ(terminating_signals_held(), 0u) << "still held after the exchange";
    if (!step.send) {
      EXPECT_TRUE(test::read_file(path) == step.content);
    }
  }
  // Nothing of the Portfolio's answers is left on the line once the last exchange is done.
  std::string rest;
  for (std::uint8_t byte = 0; wire.line().in.get(byte);) rest.push_back(static_cast<char>(byte));
  wire.finish();

  EXPECT_EQ(rest, "") << "left unread";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string name = name_of_step(i);
    if (steps[i].send) {
      EXPECT_EQ(asked[i], request('p', name) + length_bytes(steps[i].content.size()));
      EXPECT_TRUE(sent[i] == steps[i].content) << "exchange " << i + 1;
    } else {
      EXPECT_EQ(asked[i], request('g', name));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, ExchangesInARow,
    ::testing::ValuesIn(on_each_line(std::vector<exchanges_case>{
        // Bytes after the end block that would read as the next answer's block length.
        {"TwoFetches",
         {{false, test::every_byte_value(600, 21), "XY"},
          {false, test::every_byte_value(300, 22)}}},
        // A ready byte after the end block, which would send the first block unasked.
        {"FetchThenSend",
         {{false, test::every_byte_value(500, 23), " "}, {true, test::every_byte_value(600, 24)}}},
        // A block length after the last ready byte, read as the fetch's first.
        {"SendThenFetch",
         {{true, test::every_byte_value(300, 25), std::string("\x03\x00", 2)},
          {false, test::every_byte_value(700, 26)}}},
    })),
    test::case_name());

}  // namespace
}  // namespace vantrel
