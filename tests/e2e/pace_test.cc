// End-to-end tests of the user's own pipes, FIFOs, sockets and terminals as the local file,
// each at its own pace: a reader or a writer that pauses longer than the time-out holds up
// nothing. The line is claimed only while the Portfolio talks; the rest is waited for as
// long as it takes, and a signal still ends the run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "link/lock/port_lock_posix.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/pseudo_terminal.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

using namespace std::chrono_literals;

// The runs' time-out, and a pause of the user's that is longer, with a margin.
const std::string timeout = "2";
constexpr auto past_the_timeout = 3s;

// A path that a run opens as this process's descriptor FD: a pipe's end, blocking as a
// shell's is.
std::string path_of(int fd) {
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
}

// Reads FD until SIZE bytes have come, or its end, an error, or no byte for a minute.
std::string read_up_to(int fd, std::size_t size) {
  std::string got;
  char chunk[65536];
  while (got.size() < size) {
    // A FIFO that no writer has opened yet waits here rather than read as ended.
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, 60000);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) break;
    const ssize_t n = read(fd, chunk, std::min(sizeof chunk, size - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

// PEER, which first tells the run's PID.
sim::peer_fn telling_pid(sim::peer_fn peer, std::atomic<pid_t>& pid) {
  return [peer, &pid](sim::endpoint& line, pid_t run) {
    pid = run;
    peer(line, run);
  };
}

// The pid once the run has started.
pid_t started(const std::atomic<pid_t>& pid) {
  within_a_while([&] { return pid != 0; });
  return pid;
}

// A FIFO at PATH, opened by this test for reading, blocking.
int fifo_reader_end(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) return -1;
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

struct reader_case {
  std::string name;
  std::string local;        // the destination: "-", /dev/stdout, /dev/fd/1, or "FIFO"
  std::string shown_as;     // the local file as a message names it
  bool opens_late = false;  // a FIFO that its reader opens only once the line is given back
};

class PausingReader : public ::testing::TestWithParam<reader_case> {};

// The local file of a case and the ends the test holds: a named FIFO in the rig's folder (its
// reading end opened by the test unless the case opens it late) or a pipe on standard output.
struct reader_side {
  std::string local;
  run_options where;
  int reader = -1;
  int writer = -1;
};

reader_side reader_side_of(const reader_case& c, const rig& line) {
  reader_side side;
  side.local = c.local;
  if (c.local == "FIFO") {
    side.local = line.dir() / "fifo";
    side.where.out = "/dev/null";
    if (c.opens_late && mkfifo(side.local.c_str(), 0600) != 0) {
      throw std::system_error(errno, std::generic_category(), "mkfifo " + side.local);
    }
    if (!c.opens_late && (side.reader = fifo_reader_end(side.local)) < 0) {
      throw std::system_error(errno, std::generic_category(), "the FIFO's reader " + side.local);
    }
    return side;
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  side.reader = ends[0];
  side.writer = ends[1];
  side.where.out = path_of(side.writer);
  return side;
}

// The reader takes 64 KiB, then pauses past the time-out: the line is given back during
// the pause, and the run waits on; the reader then gets every byte.
TEST_P(PausingReader, GetsEveryByteWithTheLineGivenBackMeanwhile) {
  const auto& c = GetParam();
  temp_dir drive;
  // Far more than a pipe holds.
  const std::string content = every_byte_value(300000, 3);
  write_file(drive / "F", content);
  rig line;
  const termios before = settings_of(line.line().holder());
  reader_side side = reader_side_of(c, line);
  const std::string& local = side.local;
  int& reader = side.reader;
  const int writer = side.writer;
  std::atomic<pid_t> pid{0};
  bool released = false;
  char state_after_pause = 0;
  std::string got;
  std::thread read_side([&] {
    if (!c.opens_late) got = read_up_to(reader, 64 * 1024);
    const auto paused = std::chrono::steady_clock::now();
    released = within_a_while([&] { return line_given_back(line, before); });
    std::this_thread::sleep_until(paused + past_the_timeout);
    state_after_pause = process_state(started(pid));
    // Still given back at the pause's end, the reader not there yet.
    released = released && line_given_back(line, before);
    if (c.opens_late) {
      reader = open(local.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      // Until the run has its end open and writes, or has ended without.
      bool writes = false;
      within_a_while([&] {
        pollfd ready{reader, POLLIN, 0};
        writes = poll(&ready, 1, 0) == 1;
        const char state = process_state(pid);
        return writes || state == 0 || state == 'Z';
      });
      fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
      if (!writes) return;
    }
    got += read_up_to(reader, content.size() - got.size());
  });
  std::string on_line = "unset";
  auto result =
      line.run({"-t", timeout, "-g", "F", local, line.device()},
               telling_pid(portfolio_peer({.folder = drive.path()}, &on_line), pid), side.where);
  read_side.join();
  if (writer >= 0) close(writer);
  // (A reader whose writer never came would wait here for a minute.)
  if (!got.empty()) {
    EXPECT_EQ(read_up_to(reader, 1), "") << "more than the file";
  }
  close(reader);
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(released) << "the line was held while the reader paused";
  EXPECT_EQ(state_after_pause, 'S') << "the run did not wait for its reader";
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("vantrel"), std::string::npos) << result.err;
  EXPECT_EQ(got.size(), content.size());
  EXPECT_TRUE(got == content);
  expect_line_as_found(result, on_line);
}

INSTANTIATE_TEST_SUITE_P(Pace, PausingReader,
                         ::testing::ValuesIn(std::vector<reader_case>{
                             {"StandardOutput", "-", "standard output"},
                             {"DevStdout", "/dev/stdout", "/dev/stdout"},
                             {"DevFd1", "/dev/fd/1", "/dev/fd/1"},
                             {"NamedFifo", "FIFO", ""},
                             {"NamedFifoOpenedAfterTheTimeOut", "FIFO", "", true},
                         }),
                         case_name());

// A reader that never reads: the line is given back, and another program takes it; a signal
// then ends the run by that signal, naming the local file, and puts back nothing of the line.
TEST_P(PausingReader, ThatNeverReadsIsEndedByASignalThatLeavesTheLineAlone) {
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "F", every_byte_value(300000, 4));
  rig line;
  const termios before = settings_of(line.line().holder());
  // A FIFO that opens late is opened by no program: the run waits for one.
  const reader_side side = reader_side_of(c, line);
  const std::string& local = side.local;
  const int held = side.reader;
  const int writer = side.writer;
  // What another program makes of the port once it is free: its settings and its lock.
  termios others = before;
  cfsetspeed(&others, B1200);
  const std::string lock = uucp_lock_path(line.device(), uucp_lock_folder);
  const std::string others_lock = "     999\n";
  const bool own_lock_folder = geteuid() == 0;
  bool released = false;
  // Once the Portfolio has sent the whole file.
  auto peer = [&](sim::endpoint& portfolio_side, pid_t pid) {
    std::ostringstream log;
    sim::portfolio(sim::portfolio_options{.folder = drive.path()}, log).serve(portfolio_side);
    // Asleep too: waiting on the reader, past what a signal would undo of the line.
    released =
        within_a_while([&] { return line_given_back(line, before) && process_state(pid) == 'S'; });
    EXPECT_EQ(tcsetattr(line.line().holder(), TCSANOW, &others), 0);
    if (own_lock_folder) write_file(lock, others_lock);
    kill(pid, SIGINT);
    portfolio_side.read_until_closed();
  };
  auto result = line.run({"-t", timeout, "-g", "F", local, line.device()}, peer, side.where);
  if (writer >= 0) close(writer);
  if (held >= 0) close(held);
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(released);
  EXPECT_EQ(result.signal, SIGINT);
  const std::string object = c.shown_as.empty() ? local : c.shown_as;
  EXPECT_TRUE(result.err.ends_with("\nvantrel: " + object + ": interrupted\n")) << result.err;
  ASSERT_TRUE(result.settings_after);
  EXPECT_TRUE(same_settings(*result.settings_after, others)) << "the line was put back";
  EXPECT_FALSE(result.claimed_after);
  if (own_lock_folder) {
    EXPECT_EQ(read_file(lock), others_lock) << "the other program's lock was touched";
    std::filesystem::remove(lock);
  }
}

struct writer_case {
  std::string name;
  std::string source;         // "-", /dev/stdin, /dev/fd/0, or "FIFO"
  bool writes_first = false;  // a part before the pause
  bool opens_late = false;    // a FIFO's writer that opens it only after the pause
};

class PausingWriter : public ::testing::TestWithParam<writer_case> {};

// The writer pauses past the time-out: nothing goes on the line, and the port is neither
// locked nor claimed, until the file is whole; then it is sent exactly.
TEST_P(PausingWriter, HoldsNothingUntilTheFileIsWhole) {
  const auto& c = GetParam();
  temp_dir drive;
  const std::string content = every_byte_value(1000, 5);
  rig line;
  const termios before = settings_of(line.line().holder());
  std::string source = c.source;
  run_options where;
  int writer = -1;
  int read_end = -1;
  std::string fifo;
  if (c.source == "FIFO") {
    fifo = line.dir() / "fifo";
    source = fifo;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open both ways, it is a writer that has not written yet.
    if (!c.opens_late) writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  } else {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_end = ends[0];
    writer = ends[1];
    where.in = path_of(read_end);
  }
  const std::size_t first = c.writes_first ? 100 : 0;
  if (writer >= 0 && first > 0) {
    ASSERT_EQ(write(writer, content.data(), first), static_cast<ssize_t>(first));
  }
  bool quiet = false;
  char state_after_pause = 0;
  std::string on_line = "unset";
  auto peer = [&](sim::endpoint& portfolio_side, pid_t pid) {
    const auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(began + past_the_timeout);
    state_after_pause = process_state(pid);
    quiet = !portfolio_side.has_input() && line_given_back(line, before);
    if (c.opens_late) writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    (void)!write(writer, content.data() + first, content.size() - first);
    close(writer);
    std::ostringstream log;
    sim::portfolio(sim::portfolio_options{.folder = drive.path()}, log).serve(portfolio_side);
    on_line = portfolio_side.read_until_closed();
  };
  auto result = line.run({"-t", timeout, "-p", source, "F", line.device()}, peer, where);
  if (read_end >= 0) close(read_end);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(state_after_pause, 'S') << "the run did not wait for its writer";
  EXPECT_TRUE(quiet) << "the line was touched before the file was whole";
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, marks(4));
  EXPECT_TRUE(read_file(drive / "F") == content);
  expect_line_as_found(result, on_line);
}

INSTANTIATE_TEST_SUITE_P(
    Pace, PausingWriter,
    ::testing::ValuesIn(std::vector<writer_case>{
        {.name = "StandardInput", .source = "-"},
        {.name = "StandardInputAfterAPart", .source = "-", .writes_first = true},
        {.name = "DevStdin", .source = "/dev/stdin"},
        {.name = "DevFd0", .source = "/dev/fd/0", .writes_first = true},
        {.name = "NamedFifoWhoseWriterStops", .source = "FIFO", .writes_first = true},
        {.name = "NamedFifoWhoseWriterWritesNothingYet", .source = "FIFO"},
        {.name = "NamedFifoNoOneWritesToYet", .source = "FIFO", .opens_late = true},
    }),
    case_name());

// True while process PID waits in a read or a poll: for a send's source, before the line.
bool waiting_to_read(pid_t pid) {
  std::string call;
  try {
    call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  } catch (...) {
    return false;
  }
  for (const long number : {long{SYS_read}, long{SYS_poll}, long{SYS_ppoll}}) {
    if (call.starts_with(std::to_string(number) + " ")) return true;
  }
  return false;
}

struct quiet_writer_case {
  std::string name;
  std::string source;  // "-", /dev/stdin, or "FIFO"
  int signal;
  std::string shown_as;  // the source as a message names it; empty: its path
};

class QuietWriter : public ::testing::TestWithParam<quiet_writer_case> {};

// A writer that never writes, and a signal while the run waits for it: one line naming the
// source, the run ended by that signal, nothing on the line and the port never locked.
TEST_P(QuietWriter, IsEndedByASignalThatNamesTheSource) {
  const auto& c = GetParam();
  rig line;
  const termios before = settings_of(line.line().holder());
  std::string source = c.source;
  run_options where;
  int writer = -1;
  int read_end = -1;
  if (c.source == "FIFO") {
    source = line.dir() / "fifo";
    ASSERT_EQ(mkfifo(source.c_str(), 0600), 0);
    // Open both ways, it is a writer that never writes.
    writer = open(source.c_str(), O_RDWR | O_CLOEXEC);
  } else {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    read_end = ends[0];
    writer = ends[1];
    where.in = path_of(read_end);
  }
  ASSERT_GE(writer, 0);
  bool waited = false;
  bool untouched = false;
  std::string on_line = "unset";
  auto peer = [&](sim::endpoint& portfolio_side, pid_t pid) {
    waited = within_a_while([&] { return waiting_to_read(pid); });
    untouched = line_given_back(line, before);
    kill(pid, c.signal);
    on_line = portfolio_side.read_until_closed();
  };
  auto result = line.run({"-t", timeout, "-p", source, "F", line.device()}, peer, where);
  close(writer);
  if (read_end >= 0) close(read_end);
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(waited) << "the run did not wait for its writer";
  EXPECT_TRUE(untouched) << "the line was taken before the source was whole";
  EXPECT_EQ(result.signal, c.signal);
  EXPECT_EQ(result.status, 128 + c.signal);
  const std::string object = c.shown_as.empty() ? source : c.shown_as;
  EXPECT_EQ(result.err, "vantrel: " + object + ": interrupted\n");
  EXPECT_FALSE(std::filesystem::exists(uucp_lock_path(line.device(), uucp_lock_folder)));
  expect_line_as_found(result, on_line);
}

INSTANTIATE_TEST_SUITE_P(Pace, QuietWriter,
                         ::testing::ValuesIn(std::vector<quiet_writer_case>{
                             {"StandardInputThenSigint", "-", SIGINT, "standard input"},
                             {"StandardInputThenSigterm", "-", SIGTERM, "standard input"},
                             {"DevStdinThenSigterm", "/dev/stdin", SIGTERM, ""},
                             {"NamedFifoThenSigint", "FIFO", SIGINT, ""},
                         }),
                         case_name());

// A pipe that holds more than a send can take, and is never closed: refused as soon as the
// limit is passed, with nothing on the line.
TEST(Pace, APipedSourceOverTheLimitIsRefusedAsItIsRead) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  // More than the limit, and more than the pipe holds; the run reads it as it comes.
  std::thread writer([&] {
    const std::string more(70000, 'x');
    (void)!write(ends[1], more.data(), more.size());
  });
  rig line;
  std::string on_line = "unset";
  auto peer = [&](sim::endpoint& portfolio_side, pid_t) {
    on_line = portfolio_side.read_until_closed();
  };
  auto result =
      line.run({"-t", timeout, "-p", "-", "UP.BIN", line.device()}, peer, {.in = path_of(ends[0])});
  writer.join();
  close(ends[0]);
  close(ends[1]);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.err, "vantrel: standard input: larger than 65535 bytes, too large to send\n");
  expect_line_as_found(result, on_line);
}

class SocketOnStandardInput : public ::testing::TestWithParam<std::string> {};

// Standard input a socket, which no path opens anew: each name of it is read through the
// run's own descriptor.
TEST_P(SocketOnStandardInput, IsReadAsStandardInputIs) {
  const std::string& source = GetParam();
  if (source != "-") skip_unless_platform(descriptor_paths);
  temp_dir drive;
  const std::string content = every_byte_value(1000, 8);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ASSERT_EQ(write(pair[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ASSERT_EQ(shutdown(pair[1], SHUT_WR), 0);
  rig line;
  auto result = line.run({"-p", source, "UP.BIN", line.device()},
                         portfolio_peer({.folder = drive.path()}), {.in_descriptor = pair[0]});
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner + sending_announcement(source, "UP.BIN"));
  EXPECT_EQ(result.err, marks(4));
  EXPECT_TRUE(read_file(drive / "UP.BIN") == content);
}

INSTANTIATE_TEST_SUITE_P(Pace, SocketOnStandardInput,
                         ::testing::Values("-", "/dev/stdin", "/dev/fd/0"),
                         [](const ::testing::TestParamInfo<std::string>& p) {
                           return p.param == "-"            ? std::string("Dash")
                                  : p.param == "/dev/stdin" ? std::string("DevStdin")
                                                            : std::string("DevFd0");
                         });

// Everything that the master side of TERMINAL shows, read in a thread of its own until
// SIZE bytes have come or end() is called.
class terminal_reader {
 public:
  terminal_reader(sim::pseudo_terminal& terminal, std::size_t size) {
    thread_ = std::thread([this, &terminal, size] {
      char chunk[65536];
      const auto until = std::chrono::steady_clock::now() + 60s;
      while (shown_.load() < size && std::chrono::steady_clock::now() < until) {
        // Once the run has ended, what it wrote waits in the terminal already: it is read
        // until the terminal stays quiet a while, not cut off where the reading stands.
        const bool ending = ended_;
        pollfd ready{terminal.master(), POLLIN, 0};
        const ssize_t n = poll(&ready, 1, ending ? 500 : 10) > 0
                              ? read(terminal.master(), chunk, sizeof chunk)
                              : 0;
        if (n <= 0 && ending) break;
        if (n <= 0) continue;
        text_.append(chunk, static_cast<std::size_t>(n));
        shown_ += static_cast<std::size_t>(n);
      }
    });
  }
  ~terminal_reader() { end(); }
  terminal_reader(const terminal_reader&) = delete;
  terminal_reader& operator=(const terminal_reader&) = delete;
  std::size_t so_far() const { return shown_; }
  const std::string& end() {
    ended_ = true;
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  std::atomic<std::size_t> shown_{0};
  std::atomic<bool> ended_{false};
  std::string text_;
  std::thread thread_;
};

// A fetched file shown on a terminal stopped with Ctrl-S: the line is given back while it is
// stopped, and every byte is shown once it resumes.
TEST(Pace, FetchOntoATerminalStoppedWithCtrlS) {
  temp_dir drive;
  const std::string content = every_byte_value(300000, 9);
  write_file(drive / "F", content);
  rig line;
  sim::pseudo_terminal terminal;
  const termios before = settings_of(line.line().holder());
  terminal.hold_device_output();
  terminal_reader shown(terminal, content.size());
  bool released = false;
  std::size_t shown_while_stopped = 0;
  auto peer = [&](sim::endpoint& portfolio_side, pid_t) {
    std::ostringstream log;
    sim::portfolio(sim::portfolio_options{.folder = drive.path()}, log).serve(portfolio_side);
    released = within_a_while([&] { return line_given_back(line, before); });
    shown_while_stopped = shown.so_far();
    terminal.resume_device_output();
    portfolio_side.read_until_closed();
  };
  auto result = line.run({"-q", "-t", timeout, "-g", "F", "-", line.device()}, peer,
                         {.out = terminal.device()});
  const std::string& on_terminal = shown.end();
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(released) << "the line waited for the terminal";
  EXPECT_LT(shown_while_stopped, content.size());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(on_terminal.size(), content.size());
  EXPECT_TRUE(on_terminal == content);
  expect_line_as_found(result, "");
}

// True while process PID waits in a write to its standard error.
bool writing_to_standard_error(pid_t pid) {
  std::string call;
  try {
    call = read_file("/proc/" + std::to_string(pid) + "/syscall");
  } catch (...) {
    return false;
  }
  return call.starts_with(std::to_string(SYS_write) + " 0x2 ");
}

// What the master side of TERMINAL shows until TEXT has come, or for a minute.
std::string shown_until(sim::pseudo_terminal& terminal, const std::string& text) {
  std::string shown;
  char chunk[4096];
  while (shown.find(text) == std::string::npos) {
    pollfd ready{terminal.master(), POLLIN, 0};
    if (poll(&ready, 1, 60000) <= 0) break;
    const ssize_t n = read(terminal.master(), chunk, sizeof chunk);
    if (n <= 0) break;
    shown.append(chunk, static_cast<std::size_t>(n));
  }
  return shown;
}

// The line given back, the kept marks wait for a terminal stopped with Ctrl-S while the
// fetched file waits for its reader: a signal then names the local file, not the line,
// which is another program's by then.
TEST(Pace, ASignalWhileTheMarksWaitForTheirTerminalNamesTheLocalFile) {
  temp_dir drive;
  write_file(drive / "F", every_byte_value(300000, 10));
  rig line;
  sim::pseudo_terminal terminal;
  const termios before = settings_of(line.line().holder());
  const std::string fifo = line.dir() / "fifo";
  const int held = fifo_reader_end(fifo);
  ASSERT_GE(held, 0);
  terminal.hold_device_output();
  bool waiting = false;
  auto peer = [&](sim::endpoint& portfolio_side, pid_t pid) {
    std::ostringstream log;
    sim::portfolio(sim::portfolio_options{.folder = drive.path()}, log).serve(portfolio_side);
    waiting = within_a_while(
        [&] { return line_given_back(line, before) && writing_to_standard_error(pid); });
    kill(pid, SIGINT);
    terminal.resume_device_output();
    portfolio_side.read_until_closed();
  };
  auto result = line.run({"-t", timeout, "-g", "F", fifo, line.device()}, peer,
                         {.out = "/dev/null", .err = terminal.device()});
  close(held);
  ASSERT_FALSE(result.hung);
  EXPECT_TRUE(waiting) << "the marks did not wait for the terminal once the line was given back";
  EXPECT_EQ(result.signal, SIGINT);
  const std::string shown = shown_until(terminal, "interrupted");
  EXPECT_NE(shown.find("vantrel: " + fifo + ": interrupted"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(line.device()), std::string::npos) << shown;
}

}  // namespace
}  // namespace vantrel::test
