// End-to-end tests of --trace: runs of the built vantrel on a pseudo-terminal.
// --trace end to end: the trace holds the bytes the Portfolio saw and sent, as they went, and
// the line carries the same bytes as without it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/version.h"
#include "preload.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/process.h"
#include "sim/pseudo_terminal.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A trace read back: its first and last lines, and the bytes of its records by direction.
struct read_trace {
  std::string header, end;
  std::string sent, received, discarded;
  std::size_t records = 0;
  std::vector<std::string> faults;  // lines that do not read as the format says
};

read_trace parse_trace(const std::string& text) {
  static const std::regex record(R"(^ *([0-9]+\.[0-9]{6}) (>|<|< discarded) +([0-9]+)  (.*)$)");
  static const std::regex continuation(R"(^ +\+([0-9]+)  (.*)$)");
  static const std::regex end(R"(^ *[0-9]+\.[0-9]{6} end: (.*)$)");
  read_trace trace;
  const auto lines = split_lines(text);
  if (lines.empty()) return trace;
  trace.header = lines.front();
  std::string* bytes = nullptr;
  std::size_t expected = 0, got = 0;
  double last_time = 0;
  // The hex column: 16 places of "xx " and the printable column after it.
  auto take = [&](const std::string& columns, const std::string& line) {
    std::string these;
    for (std::size_t at = 0; at + 2 <= columns.size() && at < 48 && columns[at] != ' '; at += 3) {
      these += static_cast<char>(std::stoi(columns.substr(at, 2), nullptr, 16));
    }
    std::string printable;
    for (char c : these) printable += c >= 0x20 && c < 0x7f ? c : '.';
    if (columns.size() < 49 || columns.substr(49) != "|" + printable + "|") {
      trace.faults.push_back(line);
    }
    *bytes += these;
    got += these.size();
  };
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    std::smatch m;
    if (std::regex_match(line, m, end) && i + 1 == lines.size()) {
      trace.end = m[1];
    } else if (std::regex_match(line, m, record)) {
      if (bytes && got != expected) trace.faults.push_back(line);
      const double time = std::stod(m[1]);
      if (time < last_time) trace.faults.push_back(line);
      last_time = time;
      bytes = m[2] == ">" ? &trace.sent : m[2] == "<" ? &trace.received : &trace.discarded;
      expected = std::stoul(m[3]);
      got = 0;
      ++trace.records;
      take(m[4], line);
    } else if (bytes && std::regex_match(line, m, continuation) && std::stoul(m[1]) == got) {
      take(m[2], line);
    } else {
      trace.faults.push_back(line);
    }
  }
  if (bytes && got != expected) trace.faults.push_back("the last record");
  return trace;
}

enum class exchange { fetch, send, silent, stale };

struct trace_case {
  std::string name;
  exchange what;
  int status;
};

// One run of a case: what the Portfolio saw and sent, and how it ended.
struct seen_run {
  run_result result;
  std::string saw, sent, stale;
  std::string stored;  // the fetched file
  std::string err;     // standard error, the device named DEV
};

const std::string content = every_byte_value(700, 3);
const std::string name = "C:\\FILE.BIN";

// An earlier answer the Portfolio is still sending: a block waits on the line before the
// run starts, the simulated Portfolio's --stale sends the rest.
constexpr std::size_t stale_rest = 600;

std::string stale_blocks() {
  std::string bytes;
  for (std::size_t sent = 0; sent < stale_rest; sent += 256) {
    const std::size_t n = std::min<std::size_t>(256, stale_rest - sent);
    bytes += length_bytes(n) + std::string(n, 'S');
  }
  return bytes + length_bytes(0);
}

seen_run run_case(const trace_case& c, const std::vector<std::string>& options) {
  rig line;
  seen_run run;
  const std::string local = line.dir() / "local.bin";
  std::vector<std::string> args = options;
  if (c.what == exchange::silent) args.insert(args.end(), {"-t", "1"});
  if (c.what == exchange::send) {
    write_file(local, content);
    args.insert(args.end(), {"-p", local, name, line.device()});
  } else {
    args.insert(args.end(), {"-g", name, local, line.device()});
  }
  if (c.what == exchange::stale) {
    const std::string waiting = length_bytes(256) + std::string(256, 'O');
    if (write(line.line().master(), waiting.data(), waiting.size()) !=
        static_cast<ssize_t>(waiting.size())) {
      throw std::runtime_error("the stale block did not go on the line");
    }
    run.stale = waiting + stale_blocks();
  }
  const std::string answer = length_bytes(300) + content.substr(0, 300) + length_bytes(400) +
                             content.substr(300) + length_bytes(0);
  run.result = line.run(args, [&](sim::endpoint& peer, pid_t) {
    switch (c.what) {
      case exchange::stale: {
        std::ostringstream log;
        sim::portfolio({.stale_bytes = stale_rest, .stale_pause = 20ms}, log).send_stale(peer);
        [[fallthrough]];
      }
      case exchange::fetch:
        run.saw = peer.read(2 + name.size());
        peer.write(answer);
        run.sent = answer;
        break;
      case exchange::send:
        run.saw = peer.read(4 + name.size());
        for (std::size_t at = 0; at < content.size(); at += 256) {
          peer.write(" ");
          run.sent += " ";
          run.saw += peer.read(1 + std::min<std::size_t>(256, content.size() - at));
        }
        break;
      case exchange::silent:
        break;
    }
    run.saw += peer.read_until_closed();
  });
  if (c.what != exchange::send && fs::exists(local)) run.stored = read_file(local);
  run.err = std::regex_replace(run.result.err, std::regex(line.device()), "DEV");
  return run;
}

class Trace : public ::testing::TestWithParam<trace_case> {};

TEST_P(Trace, HoldsWhatWentOnTheLineAndOffIt) {
  const auto& c = GetParam();
  const seen_run plain = run_case(c, {});
  temp_dir dir;
  const std::string path = dir / "trace.txt";
  const seen_run traced = run_case(c, {"--trace=" + path});
  for (const seen_run* run : {&plain, &traced}) {
    ASSERT_FALSE(run->result.hung);
    EXPECT_EQ(run->result.status, c.status) << run->result.err;
  }
  // The line carried the same bytes, and the run did the same.
  EXPECT_TRUE(traced.saw == plain.saw) << "the Portfolio saw other bytes";
  EXPECT_EQ(traced.err, plain.err);
  EXPECT_TRUE(traced.stored == plain.stored);

  const read_trace trace = parse_trace(read_file(path));
  EXPECT_TRUE(trace.faults.empty())
      << trace.faults.size()
      << " bad lines, the first: " << (trace.faults.empty() ? "" : trace.faults.front());
  EXPECT_TRUE(trace.header.starts_with("vantrel " VANTREL_VERSION " trace of /dev/pts/"))
      << trace.header;
  EXPECT_NE(trace.header.find(" baud, cs8 -parenb "), std::string::npos) << trace.header;
  EXPECT_TRUE(
      trace.header.ends_with(c.what == exchange::silent ? "; time-out 1 s" : "; time-out 30 s"))
      << trace.header;
  EXPECT_TRUE(trace.sent == traced.saw)
      << "the trace's " << trace.sent.size() << " bytes sent differ from the Portfolio's "
      << traced.saw.size();
  EXPECT_TRUE(trace.received == traced.sent)
      << "the trace's " << trace.received.size() << " bytes received differ from the Portfolio's "
      << traced.sent.size();
  EXPECT_TRUE(trace.discarded == traced.stale) << trace.discarded.size() << " bytes discarded";
  // The last line of the run's standard error, when it failed.
  std::string message = "ok";
  if (c.status != 0) {
    const std::string& err = traced.result.err;
    message = err.substr(err.rfind("vantrel: "));
    message.pop_back();
  }
  EXPECT_EQ(trace.end, "status " + std::to_string(c.status) + ", " + message);
}

INSTANTIATE_TEST_SUITE_P(TraceRun, Trace,
                         ::testing::ValuesIn(std::vector<trace_case>{
                             {"Fetch", exchange::fetch, 0},
                             {"Send", exchange::send, 0},
                             {"SilentPortfolio", exchange::silent, 3},
                             {"StaleBytesDiscarded", exchange::stale, 0},
                         }),
                         case_name());

struct refusal_case {
  std::string name;
  std::string trace;  // DEV the device, DEST the destination, DIR the scratch folder
  std::string reason;
  bool sending = false;
  std::string destination = {};  // the run's local file; empty: a file holding "keep"
  std::vector<int> closed = {};  // standard descriptors the run starts with closed
};

class TraceRefused : public ::testing::TestWithParam<refusal_case> {};

TEST_P(TraceRefused, BeforeTheLineIsOpened) {
  const auto& c = GetParam();
  rig line;
  const std::string local = c.destination.empty() ? line.dir() / "local.bin" : c.destination;
  if (c.destination.empty()) write_file(local, "keep");
  const std::string path =
      std::regex_replace(substituted({c.trace}, {{"DEV", line.device()}, {"DEST", local}})[0],
                         std::regex("^DIR"), line.dir().path().string());
  std::vector<std::string> args = {"--trace", path, "-g", name, local, line.device()};
  if (c.sending) args = {"--trace", path, "-p", local, name, line.device()};
  std::string on_line;
  const auto result = line.run(args, silent_peer(on_line), {.closed = c.closed});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vantrel: " + path + ": " + c.reason + "\n");
  EXPECT_EQ(on_line, "");
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_before, *result.settings_after));
  if (c.destination.empty()) {
    EXPECT_EQ(read_file(local), "keep");
  }
}

INSTANTIATE_TEST_SUITE_P(
    TraceRun, TraceRefused,
    ::testing::ValuesIn(std::vector<refusal_case>{
        {"NoSuchFolder", "DIR/none/trace.txt", "No such file or directory"},
        {"AFolder", "DIR", "Is a directory"},
        {"TheDevice", "DEV", "is the serial device itself"},
        {"TheDestination", "DEST", "is the run's local file; give the trace a file of its own"},
        {"TheFileToSend", "DEST", "is the run's local file; give the trace a file of its own",
         true},
        // A device as the local file is the local file, not the line.
        {"TheLocalFileADevice", "/dev/null",
         "is the run's local file; give the trace a file of its own", false, "/dev/null"},
        // /dev/null stands in for it, which is no file of the user's.
        {"StandardOutputClosed", "/dev/fd/1", "standard output is closed", false, "", {1}},
    }),
    case_name());

struct stream_case {
  std::string name;
  int stream;   // the trace's: 1 standard output, 2 standard error
  bool failed;  // the fetch fails: the Portfolio sends an empty file for one that holds text
  // Full blocks the fetch takes, more trace than its memory, with a mark after each; 0: one
  // block of three bytes.
  std::size_t blocks = 0;
  bool both = false;  // standard error is the same file: the marks come after the banner
};

class TraceIntoAStandardStream : public ::testing::TestWithParam<stream_case> {};

// A trace into a standard stream that a shell sent to a file goes where that stream stands:
// after the file's text and the run's own text there, and what the shell writes after the
// run comes after the trace.
TEST_P(TraceIntoAStandardStream, ComesAfterWhatTheStreamHolds) {
  const auto& c = GetParam();
  rig line;
  const std::string dest = line.dir() / "x";
  if (c.failed) write_file(dest, "keep");
  const std::string log = line.dir() / "log";
  const std::string other = line.dir() / "other";
  const std::string to = c.stream == 1 ? "" : " >&2";
  // The shell writes its marks into the log, on the stream the trace goes to, around the run.
  const std::vector<std::string> argv = {
      "/bin/sh",
      "-c",
      std::string(c.both ? "exec 2>&1; " : "") + "echo START" + to + "; \"$0\" \"$@\"; echo END" +
          to,
      VANTREL_BINARY,
      "--trace=/dev/" + std::string(c.stream == 1 ? "stdout" : "stderr"),
      "-g",
      name,
      dest,
      line.device()};
  std::string answer = c.blocks == 0 ? length_bytes(3) + "abc" : "";
  for (unsigned i = 0; i < c.blocks; ++i) {
    answer += length_bytes(65535) + every_byte_value(65535, i);
  }
  answer = c.failed ? length_bytes(0) : answer + length_bytes(0);
  std::string saw;
  const sim::session_end end = sim::run_session(
      line.line(), argv, {.out = c.stream == 1 ? log : other, .err = c.stream == 1 ? other : log},
      [&](sim::endpoint& peer, pid_t) {
        saw = peer.read(2 + name.size());
        peer.write(answer);
        saw += peer.read_until_closed();
      },
      60s);
  ASSERT_FALSE(end.program.killed);
  EXPECT_EQ(end.program.status, 0);
  const std::string text = read_file(log);
  // The run's own text on that stream: the banner and the announcement on standard output,
  // the marks and the failure on standard error.
  const std::string failure_text = "vantrel: " + dest + ": the Portfolio sent an empty file for " +
                                   name + "; the file is kept as it was (is the name right?)";
  const std::string own_marks =
      c.failed ? marks(1) + failure_text + "\n" : marks(std::max<std::size_t>(c.blocks, 1) + 1);
  const std::string own =
      c.stream == 1 ? banner + announcement(name, dest) + (c.both ? own_marks : "") : own_marks;
  ASSERT_TRUE(text.starts_with("START\n" + own + "vantrel " VANTREL_VERSION " trace of "))
      << text.substr(0, 400);
  ASSERT_TRUE(text.ends_with("\nEND\n"))
      << text.substr(text.size() - std::min<std::size_t>(text.size(), 400));
  const read_trace trace =
      parse_trace(text.substr(6 + own.size(), text.size() - 6 - own.size() - 4));
  EXPECT_TRUE(trace.faults.empty())
      << trace.faults.size() << " bad lines, the first: " << trace.faults.front();
  EXPECT_TRUE(trace.sent == saw) << trace.sent.size() << " bytes sent, " << saw.size() << " seen";
  EXPECT_TRUE(trace.received == answer)
      << trace.received.size() << " bytes received, " << answer.size() << " sent";
  EXPECT_EQ(trace.end, c.failed ? "status 5, " + failure_text : "status 0, ok");
}

INSTANTIATE_TEST_SUITE_P(TraceRun, TraceIntoAStandardStream,
                         ::testing::ValuesIn(std::vector<stream_case>{
                             {"StandardOutput", 1, false},
                             {"StandardError", 2, true},
                             // The trace written out as its memory fills would come between
                             // the marks, cutting a record.
                             {"StandardOutputManyBlocks", 1, false, 3},
                             {"StandardErrorManyBlocks", 2, false, 3},
                             {"StandardOutputWithTheMarksManyBlocks", 1, false, 3, true},
                         }),
                         case_name());

// Whether process PID has the file PATH open.
bool holds_open(pid_t pid, const std::string& path) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    if (fs::read_symlink(fd.path(), error) == path) return true;
  }
  return false;
}

struct full_pipe_case {
  std::string name;
  bool signalled;  // a SIGTERM ends the run after the first block, else the end block ends it
};

class TraceIntoAFullPipe : public ::testing::TestWithParam<full_pipe_case> {};

// A trace into standard error, a pipe that is full as the line is claimed: the marks wait in
// memory, and once the reader reads they still come before the trace, at the run's end or at
// a signal.
TEST_P(TraceIntoAFullPipe, ComesAfterTheMarksKept) {
  const auto& c = GetParam();
  rig line;
  temp_dir dir;
  const std::string path = dir / "err";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int fifo = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const std::string fill(4096, 'f');
  std::size_t filled = 0;
  for (ssize_t n; (n = ::write(fifo, fill.data(), fill.size())) > 0;) {
    filled += static_cast<std::size_t>(n);
  }
  std::string read_back;
  std::atomic<bool> ended{false};
  std::thread reader;
  const auto drain = [&] {
    char chunk[65536];
    for (ssize_t n; (n = ::read(fifo, chunk, sizeof chunk)) > 0;) {
      read_back.append(chunk, static_cast<std::size_t>(n));
    }
  };
  // The pipe is read from once WAIT returns, until the run has gone.
  const auto read_after = [&](const std::function<void()>& wait) {
    reader = std::thread([&, wait] {
      wait();
      while (!ended) {
        pollfd ready{fifo, POLLIN, 0};
        if (poll(&ready, 1, 100) > 0) drain();
      }
    });
  };
  std::string saw;
  const std::string answer = length_bytes(3) + "abc" + (c.signalled ? "" : length_bytes(0));
  const auto result = line.run({"--trace=/dev/stderr", "-g", name, line.dir() / "x", line.device()},
                               [&](sim::endpoint& peer, pid_t vantrel) {
                                 saw = peer.read(2 + name.size());
                                 peer.write(answer);
                                 if (c.signalled) {
                                   wait_until_waiting(line.line(), vantrel);
                                   read_after([] {});
                                   kill(vantrel, SIGTERM);
                                 } else {
                                   read_after([&, vantrel] {
                                     // Until the run has given the line back.
                                     while (!ended && holds_open(vantrel, line.device()))
                                       std::this_thread::sleep_for(1ms);
                                   });
                                 }
                                 saw += peer.read_until_closed();
                               },
                               {.err = path});
  ended = true;
  if (reader.joinable()) reader.join();
  drain();
  ::close(fifo);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, c.signalled ? 128 + SIGTERM : 0);
  ASSERT_GE(read_back.size(), filled);
  EXPECT_EQ(read_back.substr(0, filled), std::string(filled, 'f'));
  std::string text = read_back.substr(filled);
  const std::string kept = marks(c.signalled ? 1 : 2);
  ASSERT_TRUE(text.starts_with(kept + "vantrel " VANTREL_VERSION " trace of ")) << text;
  const std::string message =
      c.signalled ? "vantrel: " + line.device() + ": interrupted" + restart_hint + "\n" : "";
  ASSERT_TRUE(text.ends_with(message)) << text;
  text = text.substr(kept.size(), text.size() - kept.size() - message.size());
  const read_trace trace = parse_trace(text);
  EXPECT_TRUE(trace.faults.empty()) << trace.faults.front();
  EXPECT_EQ(trace.sent, saw);
  EXPECT_EQ(trace.received, answer);
  EXPECT_EQ(trace.end, c.signalled ? "signal 15 (SIGTERM)" : "status 0, ok");
}

INSTANTIATE_TEST_SUITE_P(TraceRun, TraceIntoAFullPipe,
                         ::testing::ValuesIn(std::vector<full_pipe_case>{
                             {"AtTheEnd", false},
                             {"AtASignal", true},
                         }),
                         case_name());

struct paused_reader_case {
  std::string name;
  bool failed;  // the Portfolio falls silent after the block: the run fails by the time-out
};

class TraceIntoAPausedReader : public ::testing::TestWithParam<paused_reader_case> {};

// A trace into a FIFO whose reader takes nothing until the line is given back, then pauses
// longer than the line's time-out: the rest is written as the reader takes it, whole.
TEST_P(TraceIntoAPausedReader, IsWaitedForOnceTheLineIsGivenBack) {
  const auto& c = GetParam();
  rig line;
  temp_dir dir;
  const std::string path = dir / "trace.txt";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  // Some 400 KB of trace, more than the FIFO holds.
  const std::string answer =
      length_bytes(65535) + every_byte_value(65535) + (c.failed ? "" : length_bytes(0));
  std::string saw, read_back;
  bool given_back = false;
  const auto result = line.run(
      {"-t", "1", "--trace", path, "-g", name, line.dir() / "x", line.device()},
      [&](sim::endpoint& peer, pid_t vantrel) {
        saw = peer.read(2 + name.size());
        peer.write(answer);
        const auto bound = std::chrono::steady_clock::now() + 30s;
        while (holds_open(vantrel, line.device()) && std::chrono::steady_clock::now() < bound) {
          std::this_thread::sleep_for(1ms);
        }
        given_back = !holds_open(vantrel, line.device());
        // The reader's pause, well past the time-out.
        std::this_thread::sleep_for(2500ms);
        char chunk[65536];
        for (;;) {
          pollfd ready{fifo, POLLIN, 0};
          if (poll(&ready, 1, 30'000) <= 0) break;
          const ssize_t n = ::read(fifo, chunk, sizeof chunk);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
          if (n > 0) read_back.append(chunk, static_cast<std::size_t>(n));
        }
        saw += peer.read_until_closed();
      });
  ::close(fifo);
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(given_back);
  const std::string failure = "vantrel: " + line.device() +
                              ": no answer from the Portfolio for 1 s after 65535 bytes of the "
                              "file" +
                              restart_hint;
  if (c.failed) {
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, marks(1) + failure + "\n");
  } else {
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, marks(2));
  }
  const read_trace trace = parse_trace(read_back);
  EXPECT_TRUE(trace.faults.empty())
      << trace.faults.size() << " bad lines, the first: " << trace.faults.front();
  EXPECT_TRUE(trace.sent == saw) << trace.sent.size() << " bytes sent, " << saw.size() << " seen";
  EXPECT_TRUE(trace.received == answer)
      << trace.received.size() << " bytes received, " << answer.size() << " sent";
  EXPECT_EQ(trace.end, c.failed ? "status 3, " + failure : "status 0, ok");
}

INSTANTIATE_TEST_SUITE_P(TraceRun, TraceIntoAPausedReader,
                         ::testing::ValuesIn(std::vector<paused_reader_case>{
                             {"AtTheEnd", false},
                             {"AfterAFailure", true},
                         }),
                         case_name());

enum class planted { link, file, swapped };

struct planted_at_open_case {
  std::string name;
  planted what;
  bool the_destination;  // the trace's path is the fetch's destination, refused once made
  std::string reason;
};

class TracePlantedAtOpen : public ::testing::TestWithParam<planted_at_open_case> {};

// What another program puts at the trace's path after the run looked at it: a link there is
// not followed, and what the run did not make itself is neither emptied nor removed.
TEST_P(TracePlantedAtOpen, IsLeftAsItWas) {
  const auto& c = GetParam();
  rig line;
  const std::string dest = line.dir() / "x";
  const std::string path = c.the_destination ? dest : line.dir() / "trace.txt";
  const std::string target = line.dir() / "target";
  write_file(target, "target\n");
  std::string plant;
  switch (c.what) {
    case planted::link:
      plant = "link:" + target;
      break;
    case planted::file:
      plant = "file:other's\n";
      break;
    case planted::swapped:
      write_file(line.dir() / "other", "other's\n");
      plant = "swap:" + (line.dir() / "other");
      break;
  }
  std::string on_line;
  const auto result =
      line.run({"--trace=" + path, "-g", name, dest, line.device()}, silent_peer(on_line),
               {.environment = {preload(VANTREL_PLANTED_AT_OPEN), "VANTREL_TEST_PLANT_AT=" + path,
                                "VANTREL_TEST_PLANT=" + plant}});
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vantrel: " + path + ": " + c.reason + "\n");
  EXPECT_EQ(on_line, "");
  EXPECT_EQ(read_file(target), "target\n");
  if (c.what == planted::link) {
    EXPECT_TRUE(fs::is_symlink(path));
  } else {
    EXPECT_EQ(read_file(path), "other's\n");
  }
}

INSTANTIATE_TEST_SUITE_P(TraceRun, TracePlantedAtOpen,
                         ::testing::ValuesIn(std::vector<planted_at_open_case>{
                             {"LinkNotFollowed", planted::link, false, std::strerror(ELOOP)},
                             {"FileNotEmptiedNorRemoved", planted::file, true,
                              "is the run's local file; give the trace a file of its own"},
                             {"FileInPlaceOfTheMadeOneNotRemoved", planted::swapped, true,
                              "is the run's local file; give the trace a file of its own"},
                         }),
                         case_name());

constexpr uid_t other_user = 65534;

struct shared_folder_case {
  std::string name;
  bool link;           // the trace's path is a link to a file outside; else a file
  uid_t folder_owner;  // of the sticky, world-writable folder
  uid_t entry_owner;   // of the link or the file in it
  bool refused;
};

class TraceInASharedFolder : public ::testing::TestWithParam<shared_folder_case> {};

// A trace in a sticky, world-writable folder follows a link, or writes over a file, only when
// the user or the folder's owner put it there; nothing else there or outside changes.
TEST_P(TraceInASharedFolder, FollowsOnlyWhatTheUserOrTheFolderOwnerPlanted) {
  const auto& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to plant entries as another user";
  rig line;
  temp_dir outside;
  const fs::path shared = outside.path() / "tmp";
  fs::create_directory(shared);
  ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string target = outside / "target";
  write_file(target, "target\n");
  const fs::path entry = shared / "trace.txt";
  if (c.link) {
    fs::create_symlink(target, entry);
    ASSERT_EQ(lchown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
  } else {
    write_file(entry.string(), "planted\n");
    ASSERT_EQ(chown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
    ASSERT_EQ(chmod(entry.c_str(), 0666), 0);
  }
  const std::string before = folder_state(outside.path()) + folder_state(shared.string());
  const std::string dest = line.dir() / "x";
  temp_dir drive;
  write_file(drive / "F", "fetched\n");
  std::string on_line;
  sim::peer_fn peer = portfolio_peer({.folder = drive.path()});
  if (c.refused) peer = silent_peer(on_line);
  const auto result = line.run({"--trace", entry.string(), "-g", "F", dest, line.device()}, peer);
  const std::string written = c.link ? target : entry.string();
  if (c.refused) {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "vantrel: " + entry.string() + ": " +
                  (c.link ? "a link owned by another user in a sticky, world-writable folder; not "
                            "followed"
                          : "owned by another user in a sticky, world-writable folder; not "
                            "replaced") +
                  "\n");
    EXPECT_EQ(on_line, "");
    EXPECT_FALSE(fs::exists(dest));
  } else {
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_file(dest), "fetched\n");
    const read_trace trace = parse_trace(read_file(written));
    EXPECT_TRUE(trace.header.starts_with("vantrel " VANTREL_VERSION " trace of ")) << trace.header;
    EXPECT_EQ(trace.end, "status 0, ok");
    struct stat info {};
    ASSERT_EQ(stat(written.c_str(), &info), 0);
    // Written in place: a file keeps its owner.
    EXPECT_EQ(info.st_uid, c.link ? geteuid() : c.entry_owner);
    // The written file as it was, for the comparison of all the rest.
    write_file(written, c.link ? "target\n" : "planted\n");
  }
  EXPECT_EQ(folder_state(outside.path()) + folder_state(shared.string()), before);
}

INSTANTIATE_TEST_SUITE_P(TraceRun, TraceInASharedFolder,
                         ::testing::ValuesIn(std::vector<shared_folder_case>{
                             {"LinkOfAnotherUser", true, 0, other_user, true},
                             {"FileOfAnotherUser", false, 0, other_user, true},
                             {"LinkOfTheFolderOwner", true, other_user, other_user, false},
                             {"FileOfTheFolderOwner", false, other_user, other_user, false},
                             {"OwnLink", true, 0, 0, false},
                             {"OwnFile", false, 0, 0, false},
                         }),
                         case_name());

// Takes in what a FIFO gets as it comes, in a thread of its own, until its writer has gone.
// Its end is open before the run starts, so that the run's open finds a reader.
class live_fifo_reader {
 public:
  explicit live_fifo_reader(const std::string& path) {
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("no FIFO");
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("the FIFO did not open");
    thread_ = std::thread([this] {
      char chunk[4096];
      for (;;) {
        pollfd ready{fd_, POLLIN, 0};
        // No writer yet polls as nothing; one that has gone, as a hang-up.
        if (poll(&ready, 1, 100) == 0) {
          if (stop_) return;
          continue;
        }
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
          content_.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          return;
        }
      }
    });
  }
  ~live_fifo_reader() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  live_fifo_reader(const live_fifo_reader&) = delete;
  live_fifo_reader& operator=(const live_fifo_reader&) = delete;
  // Everything read, once the writer has gone (or, had it never come, at once).
  const std::string& content() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return content_;
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::string content_;
  std::thread thread_;
};

struct signal_case {
  std::string name;
  std::size_t answer;  // the bytes of the block the Portfolio sends before the signal
  bool fifo;           // the trace a FIFO whose reader takes it in as it comes
};

class TraceSignalled : public ::testing::TestWithParam<signal_case> {};

// A signal while the run waits for the Portfolio: the trace has the request and what came,
// and its last line names the signal. Into a FIFO, what it does not hold at once waits for
// its reader, who reads on.
TEST_P(TraceSignalled, EndsWithTheSignalThatEndedTheRun) {
  const auto& c = GetParam();
  rig line;
  temp_dir dir;
  const std::string path = dir / "trace.txt";
  std::optional<live_fifo_reader> reader;
  if (c.fifo) reader.emplace(path);
  const std::string answer = length_bytes(c.answer) + every_byte_value(c.answer);
  std::string saw;
  const auto result = line.run({"--trace", path, "-g", name, line.dir() / "x", line.device()},
                               [&](sim::endpoint& peer, pid_t vantrel) {
                                 saw = peer.read(2 + name.size());
                                 peer.write(answer);
                                 wait_until_waiting(line.line(), vantrel);
                                 kill(vantrel, SIGTERM);
                                 peer.read_until_closed();
                               });
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, SIGTERM);
  const read_trace trace = parse_trace(c.fifo ? reader->content() : read_file(path));
  EXPECT_TRUE(trace.faults.empty()) << trace.faults.front();
  EXPECT_EQ(trace.sent, saw);
  EXPECT_TRUE(trace.received == answer)
      << "the trace's " << trace.received.size() << " bytes received differ from the Portfolio's "
      << answer.size();
  EXPECT_EQ(trace.end, "signal 15 (SIGTERM)");
}

INSTANTIATE_TEST_SUITE_P(TraceRun, TraceSignalled,
                         ::testing::ValuesIn(std::vector<signal_case>{
                             {"IntoAFile", 3, false},
                             // Some 330 KB of trace waiting in memory, more than a FIFO holds.
                             {"IntoAFifoMoreThanItHolds", 65535, true},
                         }),
                         case_name());

// A signal with more trace in memory than a FIFO holds, whose reader takes nothing: its wait
// for the reader ends after the time-out, and the run ends by the signal.
TEST(TraceRun, SignalGivesUpAReaderThatTakesNothing) {
  rig line;
  temp_dir dir;
  const std::string path = dir / "trace.txt";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const auto result =
      line.run({"-t", "1", "--trace", path, "-g", name, line.dir() / "x", line.device()},
               [&](sim::endpoint& peer, pid_t vantrel) {
                 peer.read(2 + name.size());
                 peer.write(length_bytes(65535) + every_byte_value(65535));
                 wait_until_waiting(line.line(), vantrel);
                 kill(vantrel, SIGTERM);
                 peer.read_until_closed();
               });
  ::close(reader);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.err,
            marks(1) + "vantrel: " + line.device() + ": interrupted" + restart_hint + "\n");
}

// A FIFO trace given up on during the run, its reader taking nothing for the time-out, gets
// nothing more when a signal comes later, though its reader reads by then: the records after
// the gap and a last line would pass for a whole trace.
TEST(TraceRun, GivenUpGetsNoLastLineAtASignal) {
  rig line;
  temp_dir dir;
  const std::string path = dir / "trace.txt";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int fifo = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  std::string read_back;
  std::atomic<bool> ended{false};
  std::thread reader;
  const auto result =
      line.run({"-t", "3", "--trace", path, "-g", name, line.dir() / "x", line.device()},
               [&](sim::endpoint& peer, pid_t vantrel) {
                 peer.read(2 + name.size());
                 // Some 1.3 MB of trace: more than its memory, which is written out meanwhile.
                 for (unsigned i = 0; i < 4; ++i) {
                   peer.write(length_bytes(65535) + every_byte_value(65535, i));
                 }
                 wait_until_waiting(line.line(), vantrel);
                 // The reader reads from here on, until the run has gone.
                 reader = std::thread([&] {
                   char chunk[65536];
                   for (;;) {
                     pollfd ready{fifo, POLLIN, 0};
                     if (poll(&ready, 1, 100) <= 0) {
                       if (ended) return;
                       continue;
                     }
                     const ssize_t n = ::read(fifo, chunk, sizeof chunk);
                     if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
                     if (n > 0) read_back.append(chunk, static_cast<std::size_t>(n));
                   }
                 });
                 kill(vantrel, SIGTERM);
                 peer.read_until_closed();
               });
  ended = true;
  if (reader.joinable()) reader.join();
  ::close(fifo);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(parse_trace(read_back).end, "");
}

// A trace that cannot be written out is told of; the transfer stands.
TEST(TraceRun, ThatCannotBeWrittenIsToldOf) {
  rig line;
  const std::string dest = line.dir() / "x";
  std::string saw;
  const auto result = line.run({"--trace=/dev/full", "-q", "-g", name, dest, line.device()},
                               [&](sim::endpoint& peer, pid_t) {
                                 saw = peer.read(2 + name.size());
                                 peer.write(length_bytes(3) + "abc" + length_bytes(0));
                                 saw += peer.read_until_closed();
                               });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "vantrel: warning: /dev/full: the trace is incomplete: " +
                            std::string(std::strerror(ENOSPC)) + "\n");
  EXPECT_EQ(read_file(dest), "abc");
}

}  // namespace
}  // namespace vantrel::test
